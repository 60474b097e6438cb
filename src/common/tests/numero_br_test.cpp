#include "common/numero_br.h"

#include <gtest/gtest.h>
#include <limits>

namespace morvelta {
namespace {

TEST(NumeroBr, BrazilianForms) {
    struct Caso {
        double x;
        int casas;
        const char *esperado;
    };
    const Caso casos[] = {
        {1826, 0, "1.826"},
        {1234567.5, 0, "1.234.568"},
        {2.5, 0, "2"},
        {999.996, 2, "1.000,00"},
        {10.05, 1, "10,1"},
        {-0.004, 2, "0,00"},
        {-1234.5, 2, "-1.234,50"},
        {0, 0, "0"},
        {100, 0, "100"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "0,0"},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(numero_br(c.x, c.casas), c.esperado) << c.x;
    EXPECT_EQ(reais_br(6842.245199), "R$ 6.842,25");
    EXPECT_EQ(reais_br(-3), "R$ -3,00");
    EXPECT_EQ(pct_br(0.101), "10,1%");
    EXPECT_EQ(dia_br("2025-01-31"), "31/01/2025");
    EXPECT_EQ(dia_br("31/01/2025"), "31/01/2025");
    EXPECT_EQ(momento_br("2025-01-11T12:30:00-03:00"), "11/01/2025 12:30");
    EXPECT_EQ(momento_br("ontem"), "ontem");
}

} // namespace
} // namespace morvelta
