// The demo's fixed start: the instant MORVELTA_DEMO_AGORA names.

#include "app/launcher.h"
#include "common/brt.h"

#include <gtest/gtest.h>

using namespace morvelta;
using namespace std::chrono;

TEST(DemoClock, ReadsOnlyACompleteUtcInstantOfARealDay) {
    const auto t = app::instante_utc("2026-09-12T02:30:05Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, sys_days(2026y / September / 12) + hours(2) + minutes(30) + seconds(5));
    // 02:30 UTC is still the day before in BRT.
    EXPECT_EQ(hoje_brt(*t), "2026-09-11");

    for (const char *bad : {"", "2026-09-12", "2026-09-12T02:30:05", "2026-09-12T02:30:05-03:00",
                            "2026-02-30T00:00:00Z", "2026-09-12T24:00:00Z", "2026-09-12T02:60:00Z",
                            "2026-09-12T02:30:05Zx", "agora"})
        EXPECT_FALSE(app::instante_utc(bad)) << bad;
}
