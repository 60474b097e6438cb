#include "common/brt.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace morvelta;
using namespace std::chrono;

TEST(IsoBrt, WallClockOfBrasiliaWithItsOffset) {
    struct Case {
        sys_seconds utc;
        const char *expected;
    };
    const Case cases[] = {
        // 02:00 UTC on 1 March is still the leap day in Brasilia
        {sys_days{year{2024} / 3 / 1} + hours{2}, "2024-02-29T23:00:00-03:00"},
        {sys_days{year{2024} / 12 / 31} + hours{15} + minutes{4} + seconds{5},
         "2024-12-31T12:04:05-03:00"},
        {sys_days{year{2025} / 1 / 1} + hours{3}, "2025-01-01T00:00:00-03:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(iso_brt(c.utc), c.expected);
    // fractions of a second are dropped, not rounded
    EXPECT_EQ(iso_brt(sys_days{year{2025} / 1 / 1} + hours{3} - milliseconds{1}),
              "2024-12-31T23:59:59-03:00");
}
