/*
 * Runs the text helpers and the ISO day functions over small tables and single samples of input
 * and expected result. The table loops use EXPECT and print the input, so a failing row can be
 * identified and the rows after it still run. The tests share no state and may run in any order.
 */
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
    // For "ação" and n = 2 the count reaches 2 at the "ç", and the next lead byte stops the scan
    // at offset 3, so three bytes come back.
    for (const auto &c : cases)
        EXPECT_EQ(utf8_prefix(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(Text, TrimRemovesAsciiBlanksOnly) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  abc \t\r\n", "abc"},
        {"\v\fa b\f", "a b"},
        {" \t ", ""},
        {"", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // a no-break space is not a blank
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
        EXPECT_EQ(trim_view(c.in), c.out) << c.in;
    }
    // The view points into its argument.
    const std::string_view s = "  ab ";
    // Equal text would also pass for a copy, so the pointers are compared: two leading blanks put
    // the view at offset 2.
    EXPECT_EQ(trim_view(s).data(), s.data() + 2);
}

TEST(Text, Utf8RepairReplacesEachMaximalIllFormedPart) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"ok \xff\xfe end", "ok \uFFFD\uFFFD end"},
        {"cut \xE2\x82", "cut \uFFFD"},                   // a truncated character is one U+FFFD
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // an overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\x80x", "\uFFFDx"},                             // a stray continuation byte
    };
    // In the surrogate row, ED allows a second byte only up to 9F, so the part ends after one
    // byte; A0 and 80 cannot start a character and give one mark each.
    for (const auto &c : cases)
        EXPECT_EQ(utf8_repair(c.in), c.out) << c.in;
}

TEST(Text, HtmlEscapeWritesTheFiveMarkupCharactersAsEntities) {
    EXPECT_EQ(html_escape(R"(<a href="x">'Tom' & Jerry</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&#39;Tom&#39; &amp; Jerry&lt;/a&gt;");
    EXPECT_EQ(html_escape("São Paulo, sem marcação"), "São Paulo, sem marcação");
    EXPECT_EQ(html_escape(""), "");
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
    // 29 February passes in 2024 and fails in 2023, so matching the digit pattern alone is not
    // enough.
    for (const auto &c : cases)
        EXPECT_EQ(is_iso_day(c.in), c.ok) << c.in;
    const auto d = parse_iso_day("2025-03-07");
    // ASSERT leaves the test on an empty result, which the lines below would otherwise
    // dereference.
    ASSERT_TRUE(d);
    EXPECT_EQ(static_cast<int>(d->year()), 2025);
    EXPECT_EQ(static_cast<unsigned>(d->month()), 3u);
    EXPECT_EQ(static_cast<unsigned>(d->day()), 7u);
}

} // namespace
} // namespace morvelta
