#pragma once
// Small text rules shared by the modules: trimming of ASCII blanks and, for text from export
// tools, of Unicode white space; ASCII lower and upper case (codes, header values and keys are
// compared this way); reading one UTF-8 character, the first n characters of UTF-8 text and
// the repair of ill-formed UTF-8; HTML escaping.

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

/// Whether the code point is white space as export tools write it: the C0 blanks, U+001C-U+001F,
/// NEL, the no-break space, the Unicode space separators and the line and paragraph separators.
bool is_unicode_space(char32_t cp);

/// The part of `s` without leading and trailing Unicode white space (`is_unicode_space`; a view
/// into `s`). Ill-formed bytes stop the trimming and are kept. Where only ASCII blanks count
/// (codes, JSON fields, settings), use `trim_view`.
std::string_view trim_unicode_space(std::string_view s);

/// `s` with the ASCII letters A-Z lower-cased; every other byte is kept.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// `s` with the ASCII letters a-z upper-cased; every other byte is kept.
inline std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

/// The length (1 to 4) of the well-formed UTF-8 character that begins at `s[i]`, its code
/// point put in `cp`; 0 when the bytes there are not one (a stray or missing continuation
/// byte, an overlong form, a surrogate, a code point above U+10FFFF), `cp` then unchanged.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t &cp);

/// Appends the UTF-8 encoding of `cp` (at most U+10FFFF) to `out`.
void utf8_append(std::string &out, char32_t cp);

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
/// Unicode and WHATWG practice: "E2 82" cut short is one U+FFFD, a stray byte one each), so
/// text from outside can be shown or stored as JSON. Well-formed text comes back unchanged.
std::string utf8_repair(std::string_view s);

/// `s` with &, <, >, " and ' written as HTML entities, for text put into a page.
std::string html_escape(std::string_view s);

} // namespace morvelta
