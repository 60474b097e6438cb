#pragma once
// Lenient reads of fields in platform answers: store APIs write ids as numbers or texts, money
// as decimal texts ("49.90") or numbers, and leave fields out or null at will. These helpers
// read such values the one way every connector needs.

#include "common/text.h"
#include "model/json.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace morvelta {

/// Member `key` of `j`, or a null value when `j` is not an object or has no such member.
inline const Json &json_get(const Json &j, std::string_view key) {
    static const Json null_value;
    if (!j.is_object())
        return null_value;
    auto it = j.find(key);
    return it == j.end() ? null_value : *it;
}

/// Whether `v` counts as set: not null, not false, not 0, not empty text, list or object.
inline bool json_truthy(const Json &v) {
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer())
        return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string &>().empty();
    return !v.empty(); // list or object
}

/// `v` as text: a text as is, a number as written in decimal, true/false as "true"/"false";
/// null, a list or an object give empty text.
inline std::string json_text(const Json &v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned())
        return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float() || v.is_boolean())
        return v.dump();
    return {};
}

/// A decimal read from text `s` (blanks around it allowed), or nothing when it is not one.
inline std::optional<double> parse_decimal(std::string_view s) {
    s = trim_view(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    double x = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return x;
}

/// `v` as a number: a JSON number, or a text that reads as a decimal; anything else
/// (absent, null, empty or unreadable text) gives 0.
inline double json_number(const Json &v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string())
        return parse_decimal(v.get_ref<const std::string &>()).value_or(0.0);
    return 0.0;
}

/// The whole part of `json_number(v)` (2.0 and "2" give 2; 2.7 gives 2).
inline std::int64_t json_whole(const Json &v) {
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    return static_cast<std::int64_t>(json_number(v));
}

/// The list under `key` of `j`; an empty list when `j` holds none there.
inline const Json &json_list(const Json &j, std::string_view key) {
    static const Json empty = Json::array();
    const Json &v = json_get(j, key);
    return v.is_array() ? v : empty;
}

/// The text of `a` when it is set (json_truthy), else that of `b` when set, else empty text.
inline std::string json_text_first(const Json &a, const Json &b = Json()) {
    return json_truthy(a) ? json_text(a) : json_truthy(b) ? json_text(b) : std::string();
}

/// Text of an id: empty when `v` is not set (absent, null, 0 or empty text), else json_text.
inline std::string json_id_text(const Json &v) {
    return json_truthy(v) ? json_text(v) : std::string();
}

} // namespace morvelta
