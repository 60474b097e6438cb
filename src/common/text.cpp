#include "common/text.h"

namespace morvelta {

namespace {

// How far the bytes at `s[i]` go as one UTF-8 character (Unicode's table of well-formed
// sequences): `k` bytes are right (at least 1, the maximal subpart when not whole) and `whole`
// tells whether they are the whole character.
struct Scan {
    std::size_t k;
    bool whole;
};

Scan scan(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        // NOLINTNEXTLINE(bugprone-branch-clone): one branch for each row of Unicode's table 3-7
        len = 3;
    else if (c == 0xED)
        len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else if (c == 0xF4)
        len = 4, hi = 0x8F;
    if (len == 0)
        return {1, false};
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h)
            break;
    }
    return {k, k == len};
}

} // namespace

std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t &cp) {
    if (i >= s.size())
        return 0;
    const Scan r = scan(s, i);
    if (!r.whole)
        return 0;
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(s[i + k]) & 0xFF; };
    static constexpr char32_t LEAD_BITS[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t v = byte(0) & LEAD_BITS[r.k];
    for (std::size_t k = 1; k < r.k; ++k)
        v = (v << 6) | (byte(k) & 0x3F);
    cp = v;
    return r.k;
}

void utf8_append(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_repair(std::string_view s) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of ASCII goes over whole.
        std::size_t j = i;
        while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80)
            ++j;
        out.append(s.substr(i, j - i));
        if (j == s.size())
            break;
        const Scan r = scan(s, j);
        if (r.whole)
            out.append(s.substr(j, r.k));
        else
            out += REPLACEMENT;
        i = j + r.k;
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    // Nearly every cell begins and ends with a printable ASCII character: nothing to trim.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (s.empty() || (printable(s.front()) && printable(s.back())))
        return s;
    std::size_t b = 0;
    while (b < s.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_decode(s, b, cp);
        if (n == 0 || !is_unicode_space(cp))
            break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // step back to the start of the last character
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4)
            --k;
        char32_t cp = 0;
        const std::size_t n = utf8_decode(s, k, cp);
        if (n == 0 || k + n != e || !is_unicode_space(cp))
            break;
        e = k;
    }
    return s.substr(b, e - b);
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace morvelta
