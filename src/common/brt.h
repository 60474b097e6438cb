#pragma once
// Brasilia time (`BRT`): a fixed UTC-3 with no daylight saving. Every "now" and "today" of the
// program (default periods, file-name dates, generation stamps) is taken in this zone, from the
// program's clock (common/clock.h).

#include "common/clock.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace morvelta {

/// The offset of BRT from UTC.
inline constexpr std::chrono::minutes BRT{-180};

/// The wall-clock time in BRT of the instant `utc`, as local time (days and times read off it).
inline std::chrono::local_time<std::chrono::system_clock::duration>
agora_brt(std::chrono::system_clock::time_point utc = wall_now()) {
    return std::chrono::local_time<std::chrono::system_clock::duration>(utc.time_since_epoch() +
                                                                        BRT);
}

/// The BRT day of the instant `utc` as "YYYY-MM-DD".
inline std::string hoje_brt(std::chrono::system_clock::time_point utc = wall_now()) {
    const auto day = std::chrono::floor<std::chrono::days>(agora_brt(utc));
    const std::chrono::year_month_day ymd{day};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return out;
}

/// The instant `utc` as ISO 8601 in BRT with its offset, to the second:
/// "2024-03-01T09:30:00-03:00".
inline std::string iso_brt(std::chrono::system_clock::time_point utc) {
    const auto local = std::chrono::floor<std::chrono::seconds>(agora_brt(utc));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{local - day};
    const auto off = std::chrono::abs(BRT);
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  BRT.count() < 0 ? '-' : '+', static_cast<int>(off.count() / 60),
                  static_cast<int>(off.count() % 60));
    return out;
}

} // namespace morvelta
