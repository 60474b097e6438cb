#include "common/dates.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace morvelta {
namespace {

TEST(Text, Utf8PrefixCountsCharactersNotBytes) {
    struct Case {
        const char *in;
        std::size_t n;
        const char *out;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 5, "ab"},
        {"", 2, ""},
        {"a\xC3\xA7\xC3\xA3o", 2, "a\xC3\xA7"}, // "ação": never half a "ç"
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
        {"xyz", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_prefix(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(Dates, IsoDayAcceptsOnlyRealZeroPaddedDays) {
    struct Case {
        const char *in;
        bool ok;
    } cases[] = {
        {"2024-03-01", true},     {"2024-02-29", true},  {"2023-02-29", false},
        {"2024-3-1", false},      {"2024-13-01", false}, {"2024-00-10", false},
        {" 2024-03-01", false},   {"2024/03/01", false}, {"", false},
        {"2024-03-01T00", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_iso_day(c.in), c.ok) << c.in;
    const auto d = parse_iso_day("2025-03-07");
    ASSERT_TRUE(d);
    EXPECT_EQ(static_cast<int>(d->year()), 2025);
    EXPECT_EQ(static_cast<unsigned>(d->month()), 3u);
    EXPECT_EQ(static_cast<unsigned>(d->day()), 7u);
}

} // namespace
} // namespace morvelta
