/*
 * Runs the colour and the status word for a stock quantity through one table, so both must change
 * at the same limits.
 */
#include "domain/estoque.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace morvelta::domain {
namespace {

TEST(StockBands, ColourAndWordShareTheRules) {
    // The rows sit on both sides of the limits, such as 5 and 6 or 10 and 11. The kit flag
    // outranks the quantity, and -3 expects the band of 2 to 5.
    struct Case {
        std::int64_t qtd;
        bool kit;
        const char *cor;
        const char *word;
    } cases[] = {
        {1, true, "D6E4FF", "Kit — estoque nao verificado"},
        {0, true, "D6E4FF", "Kit — estoque nao verificado"},
        {0, false, "EBEBEB", "Sem estoque"},
        {1, false, "FF5555", "CRITICO"},
        {2, false, "FFAA44", "Alerta"},
        {5, false, "FFAA44", "Alerta"},
        {-3, false, "FFAA44", "Alerta"},
        {6, false, "FFE066", "Baixo"},
        {10, false, "FFE066", "Baixo"},
        {11, false, "C8F7C5", "OK"},
        {99999, false, "C8F7C5", "OK"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cor_qtd(c.qtd, c.kit), c.cor) << c.qtd;
        EXPECT_EQ(status_est(c.qtd, c.kit), c.word) << c.qtd;
    }
}

} // namespace
} // namespace morvelta::domain
