// Number formats of the deck and the small text helpers.

#include "common/rounding.h"
#include "relatorio_pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace morvelta::pptx {

namespace {

// "1234567" -> "1.234.567"; `digits` holds only digits.
std::string group_thousands(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += '.';
        out += digits[i];
    }
    return out;
}

// printf of a finite value with `decimals` places (exact decimal rounding of the binary
// value, ties to even), split into sign, whole part and decimals.
struct Fixed {
    bool negative;
    std::string whole, decimals;
};

Fixed fixed(double x, int decimals) {
    std::vector<char> buf(static_cast<std::size_t>(std::fabs(x) > 1e15 ? 400 : 64));
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, x);
    std::string s(buf.data());
    Fixed f{false, {}, {}};
    if (!s.empty() && s[0] == '-') {
        f.negative = true;
        s.erase(0, 1);
    }
    const auto dot = s.find('.');
    f.whole = s.substr(0, dot);
    if (dot != std::string::npos)
        f.decimals = s.substr(dot + 1);
    return f;
}

} // namespace

double _value(std::optional<double> x) { return x && std::isfinite(*x) ? *x : 0.0; }

std::string _num(std::optional<double> x) {
    const Fixed f = fixed(round_half_even(_value(x)), 0);
    const bool zero = f.whole.find_first_not_of('0') == std::string::npos;
    return (f.negative && !zero ? "-" : "") + group_thousands(f.whole);
}

std::string _pct(std::optional<double> x) {
    const Fixed f = fixed(_value(x) * 100.0, 1);
    return (f.negative ? "-" : "") + f.whole + "," + f.decimals + "%";
}

std::string _brl(std::optional<double> x) {
    const Fixed f = fixed(_value(x), 2);
    const bool zero = f.whole.find_first_not_of('0') == std::string::npos &&
                      f.decimals.find_first_not_of('0') == std::string::npos;
    return std::string("R$ ") + (f.negative && !zero ? "-" : "") + group_thousands(f.whole) + "," +
           f.decimals;
}

std::string _cut_lines(std::string_view wrapped, std::size_t max_lines) {
    if (max_lines == 0)
        return wrapped.empty() ? std::string() : std::string("…");
    std::size_t pos = 0;
    for (std::size_t i = 0; i < max_lines; ++i) {
        const std::size_t nl = wrapped.find('\n', pos);
        if (nl == std::string_view::npos)
            return std::string(wrapped);
        pos = nl + 1;
    }
    std::string head(wrapped.substr(0, pos - 1));
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
        head.pop_back();
    return head + "…";
}

std::size_t _char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string _join(const std::vector<std::string> &parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace morvelta::pptx
