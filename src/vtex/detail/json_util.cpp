#include "vtex/detail/json_util.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvelta::vtex::detail {

simdjson::dom::array empty_array() {
    static simdjson::dom::parser parser;
    static const simdjson::dom::array empty = [] {
        simdjson::dom::array a;
        if (parser.parse(std::string_view("[]")).get(a) != simdjson::SUCCESS)
            std::abort();
        return a;
    }();
    return empty;
}

std::string number_text(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string text(const std::optional<El> &v) {
    if (is_null(v))
        return {};
    switch (v->type()) {
    case element_type::STRING:
        return std::string(std::string_view(*v));
    case element_type::INT64:
        return std::to_string(int64_t(*v));
    case element_type::UINT64:
        return std::to_string(uint64_t(*v));
    case element_type::DOUBLE:
        return number_text(double(*v));
    case element_type::BOOL:
        return bool(*v) ? "true" : "false";
    default:
        return simdjson::minify(*v);
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto &ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return s.substr(0, i);
}

} // namespace morvelta::vtex::detail
