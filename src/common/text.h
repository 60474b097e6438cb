#pragma once
// Small text rules shared by the modules: trimming of ASCII blanks, ASCII lower case (codes,
// header values and keys are compared this way), the first n characters of UTF-8 text and the
// repair of ill-formed UTF-8, HTML escaping.

#include <string>
#include <string_view>

namespace morvelta {

/// The blanks that trimming removes: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view BLANKS = " \t\n\v\f\r";

/// The part of `s` without leading and trailing BLANKS (a view into `s`).
inline std::string_view trim_view(std::string_view s) {
    const auto b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(BLANKS);
    return s.substr(b, e - b + 1);
}

/// `s` without leading and trailing BLANKS.
inline std::string trim(std::string_view s) { return std::string(trim_view(s)); }

/// `s` with the ASCII letters A-Z lower-cased; every other byte is kept.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The first `n` characters (code points) of the UTF-8 text `s`; a character is a lead byte
/// with the continuation bytes that follow it, so a cut never splits one. (On ill-formed text
/// a stray continuation byte counts with the character before it; repair first where that
/// matters.)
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

/// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal subpart (the
/// Unicode practice), so text from outside can be shown or stored as JSON.
std::string utf8_repair(std::string_view s);

/// `s` with &, <, >, " and ' written as HTML entities, for text put into a page.
std::string html_escape(std::string_view s);

} // namespace morvelta
