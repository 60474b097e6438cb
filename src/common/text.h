#pragma once
// Small text rules shared by the modules: trimming of ASCII blanks and ASCII lower case (codes,
// header values and keys are compared this way).

#include <string>
#include <string_view>

namespace morvelta {

/// The blanks that trimming removes: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view BLANKS = " \t\n\v\f\r";

/// `s` without leading and trailing BLANKS.
inline std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(BLANKS);
    return std::string(s.substr(b, e - b + 1));
}

/// `s` with the ASCII letters A-Z lower-cased; every other byte is kept.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace morvelta
