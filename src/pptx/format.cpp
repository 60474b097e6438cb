// Number formats of the deck and the small text helpers.

#include "common/numero_br.h"
#include "common/rounding.h"
#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvelta::pptx {

double _value(std::optional<double> x) { return x && std::isfinite(*x) ? *x : 0.0; }

std::string _num(std::optional<double> x) { return decimal_br(round_half_even(_value(x)), 0); }

std::string _pct(std::optional<double> x) { return pct_br(_value(x), 1); }

std::string _brl(std::optional<double> x) { return brl(_value(x)); }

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
