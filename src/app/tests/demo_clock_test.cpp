// The demo's fixed clock: the instant it is set from and what the documents then read.

#include "app/launcher.h"
#include "common/brt.h"
#include "common/relogio.h"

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

TEST(DemoClock, AFixedInstantHoldsUntilReleased) {
    const auto fixo = sys_days(1990y / May / 1) + hours(12);
    fixar_agora(fixo);
    EXPECT_EQ(agora(), fixo);
    EXPECT_EQ(agora(), fixo) << "a fixed clock does not move";
    fixar_agora(std::nullopt);
    const auto livre = agora();
    EXPECT_GT(livre, sys_days(2000y / January / 1)) << "the system clock again";
}
