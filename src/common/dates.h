#pragma once
// The one reading of a calendar day written "YYYY-MM-DD" (period fields, file-name dates,
// order periods). Exactly ten characters, zero-padded, and a real day of the calendar.

#include <chrono>
#include <optional>
#include <string_view>

namespace morvelta {

/// The day `s` when it is a real calendar day written "YYYY-MM-DD", else nothing
/// ("2024-3-1", "2024-02-30" and " 2024-03-01" are not).
inline std::optional<std::chrono::year_month_day> parse_iso_day(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    int v[8];
    int k = 0;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v[k++] = s[i] - '0';
    }
    const std::chrono::year_month_day ymd{
        std::chrono::year{v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3]},
        std::chrono::month{static_cast<unsigned>(v[4] * 10 + v[5])},
        std::chrono::day{static_cast<unsigned>(v[6] * 10 + v[7])}};
    if (!ymd.ok())
        return std::nullopt;
    return ymd;
}

/// True when `s` is a real calendar day written "YYYY-MM-DD".
inline bool is_iso_day(std::string_view s) { return parse_iso_day(s).has_value(); }

/// True when `s` is a real "YYYY-MM-DD" day of the years 2000 to 2099, the days a report
/// period may name ("0001-01-01" and "9999-12-31" are refused like a malformed day).
inline bool is_period_day(std::string_view s) {
    const auto d = parse_iso_day(s);
    return d && d->year() >= std::chrono::year{2000} && d->year() <= std::chrono::year{2099};
}

} // namespace morvelta
