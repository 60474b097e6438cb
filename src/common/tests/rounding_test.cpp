#include "common/rounding.h"

#include <gtest/gtest.h>

using namespace morvelta;

TEST(Rounding, CentsTiesGoToEven) {
    struct Case {
        double reais;
        std::int64_t cents;
    } cases[] = {{49.9, 4990}, {0.125, 12},        {0.135, 14},
                 {0.0, 0},     {1234.565, 123456}, {-0.125, -12}};
    for (const auto &c : cases)
        EXPECT_EQ(to_cents(c.reais), c.cents) << c.reais;
}

TEST(Rounding, DecimalPlaces) {
    EXPECT_DOUBLE_EQ(round_decimal(0.456, 2), 0.46);
    EXPECT_DOUBLE_EQ(round_decimal(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(round_decimal(2.675, 2), 2.67); // binary value lies below the tie
    EXPECT_DOUBLE_EQ(round_decimal(1.0, 2), 1.0);
}
