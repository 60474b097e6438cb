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

} // namespace morvelta::vtex::detail
