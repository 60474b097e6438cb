#pragma once
// Brasilia time (`BRT`): a fixed UTC-3 with no daylight saving. Every "now" and "today" of the
// program (default periods, file-name dates, generation stamps) is taken in this zone.

#include <chrono>
#include <cstdio>
#include <string>

namespace morvelta {

/// The offset of BRT from UTC.
inline constexpr std::chrono::minutes BRT{-180};

/// The wall-clock time in BRT of the instant `utc`, as local time (days and times read off it).
inline std::chrono::local_time<std::chrono::system_clock::duration>
agora_brt(std::chrono::system_clock::time_point utc = std::chrono::system_clock::now()) {
    return std::chrono::local_time<std::chrono::system_clock::duration>(utc.time_since_epoch() +
                                                                        BRT);
}

/// The BRT day of the instant `utc` as "YYYY-MM-DD".
inline std::string
hoje_brt(std::chrono::system_clock::time_point utc = std::chrono::system_clock::now()) {
    const auto day = std::chrono::floor<std::chrono::days>(agora_brt(utc));
    const std::chrono::year_month_day ymd{day};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return out;
}

} // namespace morvelta
