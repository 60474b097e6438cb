#include "common/dates.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace morvelta;

TEST(PeriodDay, RealDaysOfTheYears2000To2099) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2000-01-01", true},  {"2099-12-31", true},  {"2024-02-29", true},
        {"1999-12-31", false}, {"2100-01-01", false}, {"0001-01-01", false},
        {"9999-12-31", false}, {"2023-02-29", false}, {"2024-3-01", false},
    };
    for (const auto &[s, ok] : cases) {
        EXPECT_EQ(is_period_day(s), ok) << s;
        EXPECT_EQ(is_iso_day(s), s != "2023-02-29" && s != "2024-3-01") << s; // format only
    }
}
