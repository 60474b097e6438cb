#include "jobs/ruptura.h"

#include <gtest/gtest.h>

namespace morvelta::jobs {
namespace {

TEST(Ruptura, ThresholdOfTheForm) {
    struct Case {
        std::optional<std::string> in;
        std::int64_t out;
    } cases[] = {
        {std::nullopt, 5}, {"", 5},      {"abc", 5},   {"0", 0},   {" 12 ", 12},
        {"+7", 7},         {"-3", -3},   {"+-3", 5},   {"4.5", 5}, {"1e2", 5},
        {"--1", 5},        {"10abc", 5}, {"\t8\n", 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(limite_do_formulario(c.in), c.out) << c.in.value_or("(nada)");
}

} // namespace
} // namespace morvelta::jobs

TEST(PeriodoGoogle, OrdersPeriodOrThirtyDaysEndingYesterdayInBrt) {
    using namespace std::chrono;
    // 2025-04-10 02:00 UTC is still 2025-04-09 in BRT; 04:00 UTC is 2025-04-10.
    const auto dia10 = sys_days(2025y / April / 10) + hours(4);
    const auto ainda9 = sys_days(2025y / April / 10) + hours(2);
    const std::optional<std::string> nada;
    EXPECT_EQ(morvelta::jobs::periodo_google(nada, nada, dia10),
              (std::pair<std::string, std::string>{"2025-03-11", "2025-04-09"}));
    EXPECT_EQ(morvelta::jobs::periodo_google(nada, nada, ainda9),
              (std::pair<std::string, std::string>{"2025-03-10", "2025-04-08"}));
    EXPECT_EQ(morvelta::jobs::periodo_google(std::string("2025-03-01"), nada, dia10).second,
              "2025-04-09");
    EXPECT_EQ(
        morvelta::jobs::periodo_google(std::string("2025-03-01"), std::string("2025-03-31"), dia10),
        (std::pair<std::string, std::string>{"2025-03-01", "2025-03-31"}));
    // Across a year's start.
    EXPECT_EQ(morvelta::jobs::periodo_google(nada, nada, sys_days(2026y / January / 5) + hours(12)),
              (std::pair<std::string, std::string>{"2025-12-06", "2026-01-04"}));
}
