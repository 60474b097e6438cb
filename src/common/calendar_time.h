#pragma once
// A point in time broken into calendar fields, in the system's local time zone or in UTC.
// The POSIX functions are reentrant under other names on Windows.

#include <ctime>

namespace morvelta {

/// `t` in the system's local time zone.
inline std::tm local_tm(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

/// `t` in UTC.
inline std::tm utc_tm(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return tm;
}

} // namespace morvelta
