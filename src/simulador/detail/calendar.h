#pragma once
// The simulated stores' calendar: civil dates to days since 1970-01-01 and back (proleptic
// Gregorian, H. Hinnant's algorithms), so every store writes its instants the same way.

#include <cstdint>
#include <cstdio>
#include <string>

namespace morvelta::simulador::detail {

inline constexpr std::int64_t DAY_S = 86'400;
inline constexpr std::int64_t DAY_MS = DAY_S * 1000;

/// Days since 1970-01-01 of year `y`, month `m` (1-12), day `d`; a day past the month's end
/// runs into the next month.
inline std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDay {
    int y;
    unsigned m, d;
};

/// The civil date of day `z` since 1970-01-01.
inline CivilDay civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilDay c{};
    c.d = doy - (153 * mp + 2) / 5 + 1;
    c.m = mp < 10 ? mp + 3 : mp - 9;
    c.y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (c.m <= 2));
    return c;
}

/// A wall-clock instant split into its fields (milliseconds resolution).
struct CivilTime {
    int y;
    unsigned mo, d;
    int h, mi, s, ms;
};

/// The fields of `ms` milliseconds since the epoch (negative instants included).
inline CivilTime civil_from_ms(std::int64_t ms) {
    const std::int64_t days = ms >= 0 ? ms / DAY_MS : -((-ms + DAY_MS - 1) / DAY_MS);
    const std::int64_t rem = ms - days * DAY_MS;
    const CivilDay c = civil_from_days(days);
    CivilTime t{};
    t.y = c.y;
    t.mo = c.m;
    t.d = c.d;
    t.h = static_cast<int>(rem / 3'600'000);
    t.mi = static_cast<int>(rem / 60'000 % 60);
    t.s = static_cast<int>(rem / 1000 % 60);
    t.ms = static_cast<int>(rem % 1000);
    return t;
}

/// "YYYY-MM-DD<sep>HH:MM:SS" of `seconds` since the epoch, without a zone.
inline std::string stamp_of(std::int64_t seconds, char sep) {
    const CivilTime t = civil_from_ms(seconds * 1000);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d", t.y, t.mo, t.d, sep, t.h, t.mi,
                  t.s);
    return buf;
}

/// Seconds since the epoch of day `ymd` ("YYYY-MM-DD") at 00:00; `fallback` when it does not
/// read as one.
inline std::int64_t day_start_s(const std::string &ymd, std::int64_t fallback) {
    int y, m, d;
    if (std::sscanf(ymd.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
        return fallback;
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * DAY_S;
}

} // namespace morvelta::simulador::detail
