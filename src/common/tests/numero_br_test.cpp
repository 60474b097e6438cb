#include "common/numero_br.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace morvelta {
namespace {

TEST(NumeroBr, ThousandsAndDecimalsAsBrazilianReadersWriteThem) {
    EXPECT_EQ(inteiro_br(0), "0");
    EXPECT_EQ(inteiro_br(999), "999");
    EXPECT_EQ(inteiro_br(13734), "13.734");
    EXPECT_EQ(inteiro_br(-1200), "-1.200");
    EXPECT_EQ(inteiro_br(std::numeric_limits<std::int64_t>::min()), "-9.223.372.036.854.775.808");

    EXPECT_EQ(decimal_br(1234.5, 2), "1.234,50");
    EXPECT_EQ(decimal_br(1234567.5, 0), "1.234.568"); // printf's rounding: to even
    EXPECT_EQ(decimal_br(-0.004, 2), "0,00");         // no "-0,00"
    EXPECT_EQ(decimal_br(std::numeric_limits<double>::quiet_NaN(), 1), "0,0");

    EXPECT_EQ(pct_br(0.101), "10,1%");
    EXPECT_EQ(pct_br(0.41666), "41,7%");
    EXPECT_EQ(pct_br(12.3456, 0), "1.235%");
    EXPECT_EQ(pct_br(-0.5), "-50,0%");

    EXPECT_EQ(brl(130479.1), "R$ 130.479,10");
    EXPECT_EQ(brl(-5), "R$ -5,00");
    EXPECT_EQ(brl(0.004), "R$ 0,00");
}

TEST(NumeroBr, DaysAndInstants) {
    EXPECT_EQ(dia_br("2025-01-31"), "31/01/2025");
    EXPECT_EQ(dia_br("31/01/2025"), "31/01/2025");
    EXPECT_EQ(momento_br("2025-01-11T12:30:00-03:00"), "11/01/2025 12:30");
    EXPECT_EQ(momento_br("ontem"), "ontem");
}

} // namespace
} // namespace morvelta
