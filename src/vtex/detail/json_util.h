#pragma once
// Small readers over simdjson DOM elements with the fallback rules of the VTEX answers: a field
// "else" another means the second when the first is absent, null or empty; a missing map or
// list reads as empty.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>

namespace morvelta::vtex::detail {

using El = simdjson::dom::element;
using simdjson::dom::element_type;

/// The field `key` of `obj`, or nothing when `obj` is not an object or has no such key.
inline std::optional<El> field(const El &obj, std::string_view key) {
    if (obj.type() != element_type::OBJECT)
        return std::nullopt;
    El v;
    if (obj.at_key(key).get(v) != simdjson::SUCCESS)
        return std::nullopt;
    return v;
}

inline bool is_null(const std::optional<El> &v) {
    return !v || v->type() == element_type::NULL_VALUE;
}

/// Null, absent, the empty text, the empty list or the empty map.
inline bool is_empty(const std::optional<El> &v) {
    if (is_null(v))
        return true;
    switch (v->type()) {
    case element_type::STRING: {
        std::string_view s;
        return v->get(s) == simdjson::SUCCESS && s.empty();
    }
    case element_type::ARRAY: {
        simdjson::dom::array a;
        return v->get(a) != simdjson::SUCCESS || a.size() == 0;
    }
    case element_type::OBJECT: {
        simdjson::dom::object o;
        return v->get(o) != simdjson::SUCCESS || o.size() == 0;
    }
    default:
        return false;
    }
}

inline bool is_zero(const std::optional<El> &v) {
    if (!v)
        return false;
    switch (v->type()) {
    case element_type::INT64:
        return int64_t(*v) == 0;
    case element_type::UINT64:
        return uint64_t(*v) == 0;
    case element_type::DOUBLE:
        return double(*v) == 0.0;
    default:
        return false;
    }
}

/// The first of `keys` whose value is not absent, null or empty (nor 0 when `zero_is_empty`).
inline std::optional<El> first_of(const El &obj, std::initializer_list<std::string_view> keys,
                                  bool zero_is_empty = false) {
    for (auto k : keys) {
        auto v = field(obj, k);
        if (is_empty(v) || (zero_is_empty && is_zero(v)))
            continue;
        return v;
    }
    return std::nullopt;
}

/// A number written the way it reads back: integers plainly, other numbers in their shortest
/// round-trip form with a ".0" when that form has no point or exponent.
std::string number_text(double d);

/// The text of a value: a string as is, a number in its written form, a boolean as
/// "true"/"false"; null and absent give empty text; lists and maps their minified JSON.
std::string text(const std::optional<El> &v);

/// Python-like truth of a value: true, a non-zero number, a non-empty text, list or map.
inline bool truthy(const std::optional<El> &v) {
    if (is_empty(v))
        return false;
    if (v->type() == element_type::BOOL)
        return bool(*v);
    return !is_zero(v);
}

/// A number as double (integers converted); `fallback` for anything else.
inline double number(const std::optional<El> &v, double fallback = 0) {
    if (!v)
        return fallback;
    switch (v->type()) {
    case element_type::INT64:
        return double(int64_t(*v));
    case element_type::UINT64:
        return double(uint64_t(*v));
    case element_type::DOUBLE:
        return double(*v);
    default:
        return fallback;
    }
}

/// A number as a whole integer (a decimal is cut towards zero); `fallback` for anything else.
inline std::int64_t integer(const std::optional<El> &v, std::int64_t fallback = 0) {
    if (!v)
        return fallback;
    switch (v->type()) {
    case element_type::INT64:
        return int64_t(*v);
    case element_type::UINT64:
        return static_cast<std::int64_t>(uint64_t(*v));
    case element_type::DOUBLE:
        return static_cast<std::int64_t>(double(*v));
    default:
        return fallback;
    }
}

inline bool is_object(const std::optional<El> &v) { return v && v->type() == element_type::OBJECT; }
inline bool is_array(const std::optional<El> &v) { return v && v->type() == element_type::ARRAY; }

/// An empty list that lives as long as the program (a default dom::array has no tape).
simdjson::dom::array empty_array();

/// The entries of a list value; an empty list for anything else.
inline simdjson::dom::array array_or_empty(const std::optional<El> &v) {
    simdjson::dom::array a;
    if (v && v->type() == element_type::ARRAY && v->get(a) == simdjson::SUCCESS)
        return a;
    return empty_array();
}

} // namespace morvelta::vtex::detail
