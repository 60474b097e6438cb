/*
 * Pins how a product filter matches order items: its lists are trimmed, lower-cased and stripped
 * of blanks and repeats, while the item's own values are only lower-cased.
 */
#include "reports/product_filter.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

LegacyItem line(std::string sku, std::string ref) {
    LegacyItem it;
    it.sku_id = std::move(sku);
    it.ref = std::move(ref);
    return it;
}

TEST(ProductFilter, MatchesTrimmedLowerCasedSkusOrReferences) {
    const ProductFilter f({" 1001 ", "", "ABC", "abc", "\t"}, {"Ref-9 ", "REF-9"});
    struct Case {
        const char *sku, *ref;
        bool match;
    };
    // An item SKU with a leading blank fails because only the lists are trimmed, and REF-99 shows
    // that an entry is compared whole, not as a prefix.
    const Case cases[] = {
        {"1001", "", true},   {"abc", "x", true},     {"AbC", "", true},
        {"x", "ref-9", true}, {"x", "REF-9", true},   {"", "", false},
        {" 1001", "", false}, {"x", "ref-9 ", false}, {"1002", "REF-99", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.matches(line(c.sku, c.ref)), c.match) << c.sku << " / " << c.ref;
    EXPECT_EQ(f.skus(), (std::vector<std::string>{"1001", "abc"}));
    EXPECT_EQ(f.eans(), (std::vector<std::string>{"ref-9"}));
}

TEST(ProductFilter, EmptyListsMatchNothing) {
    const ProductFilter none({}, {" ", ""});
    // Blank entries are dropped, so an item with neither SKU nor reference does not match one of
    // them.
    EXPECT_FALSE(none.matches(line("", "")));
    EXPECT_FALSE(none.matches(line("1", "1")));
    EXPECT_TRUE(none.eans().empty());
    // A list of references alone still filters by reference only.
    const ProductFilter refs({}, {"7891"});
    EXPECT_FALSE(refs.matches(line("7891", "")));
    EXPECT_TRUE(refs.matches(line("", "7891")));
}

} // namespace
} // namespace morvelta::reports
