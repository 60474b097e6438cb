#pragma once
// Small text rules shared by the modules: trimming of ASCII blanks, ASCII lower case (codes,
// header values and keys are compared this way) and the first n characters of UTF-8 text.

#include <string>
#include <string_view>

namespace morvelta {

/// The blanks that trimming removes: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view BLANKS = " \t\n\v\f\r";

/// `s` without leading and trailing BLANKS.
inline std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(BLANKS);
    return std::string(s.substr(b, e - b + 1));
}

/// `s` with the ASCII letters A-Z lower-cased; every other byte is kept.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The first `n` characters (code points) of the UTF-8 text `s`; a character is a lead byte
/// with the continuation bytes that follow it, so a cut never splits one.
inline std::string utf8_prefix(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n)
                break;
            ++count;
        }
        ++i;
    }
    return std::string(s.substr(0, i));
}

} // namespace morvelta
