#include "reports/detail/order_sheets.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

TEST(InvoicedTally, IdsCountOnceEntriesEveryTime) {
    // A repeated invoiced id is one invoiced order but two invoiced entries with both values;
    // an id invoiced in one entry and canceled in another is in both sets.
    const std::vector<LegacyOrder> orders = {
        order("A1", "2024-03-01T10:00:00Z", "invoiced", 10050),
        order("A1", "2024-03-01T10:00:00Z", "invoiced", 10050),
        order("B2", "2024-03-02T10:00:00Z", "canceled", 999),
        order("B2", "2024-03-02T10:00:00Z", "canceled", 999),
        order("C3", "2024-03-03T10:00:00Z", "invoiced", 1),
        order("C3", "2024-03-03T10:00:00Z", "canceled", 2),
        order("D4", "2024-03-04T10:00:00Z", "handling", 5000),
    };
    const detail::Faturamento f = detail::apurar_faturamento(orders);
    EXPECT_EQ(f.faturados.size(), 2u);
    EXPECT_EQ(f.cancelados.size(), 2u);
    EXPECT_EQ(f.pedidos_faturados, 4);
    EXPECT_DOUBLE_EQ(f.receita, 100.5 + 100.5 + 0.01 + 0.02);
    EXPECT_TRUE(f.faturado("C3"));
    EXPECT_TRUE(f.cancelado("C3"));
    EXPECT_FALSE(f.faturado("D4"));
    EXPECT_FALSE(f.cancelado("D4"));

    const detail::Faturamento none = detail::apurar_faturamento({});
    EXPECT_EQ(none.pedidos_faturados, 0);
    EXPECT_EQ(none.receita, 0.0);
}

} // namespace
} // namespace morvelta::reports
