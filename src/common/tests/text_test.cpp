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
        {"\xF0\x9F\x98 ok", "\uFFFD ok"},                 // a cut four-byte character
        {"\xE2\x82\x41", "\uFFFDA"},                      // the byte that ends the part is kept
        {"\xEF\xBF\xBE", "\xEF\xBF\xBE"},                 // a noncharacter is well-formed
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_repair(c.in), c.out) << c.in;
}

// A byte string is one well-formed character exactly when it is the shortest encoding of a
// code point that is not a surrogate and not past U+10FFFF: every such code point reads back
// from its encoding, and whatever reads as a character is that encoding.
TEST(Text, Utf8DecodeReadsExactlyTheShortestEncodingOfEveryScalarValue) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string enc;
        utf8_append(enc, cp);
        char32_t back = 0xFFFFFFFF;
        ASSERT_EQ(utf8_decode(enc + "x", 0, back), enc.size())
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(back, cp);
    }
    // Every string of up to three bytes: what reads as a character is its own shortest
    // encoding, never a surrogate.
    for (unsigned v = 0; v < (1u << 24); ++v) {
        const char b[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
        char32_t cp = 0;
        const std::size_t n = utf8_decode(std::string_view(b, 3), 0, cp);
        if (n == 0)
            continue;
        std::string enc;
        utf8_append(enc, cp);
        ASSERT_EQ(enc, std::string(b, n)) << std::hex << v;
        ASSERT_FALSE(cp >= 0xD800 && cp <= 0xDFFF) << std::hex << v;
    }
    struct Case {
        std::string_view in;
        std::size_t i;
    } refused[] = {
        {"\xE2\x82", 0},         {"\xF4\x90\x80\x80", 0}, {"\xF0\x8F\xBF\xBF", 0},
        {"\xF5\x80\x80\x80", 0}, {"\xF0\x9F\x98", 0},     {"a", 1}, // past the end
    };
    for (const Case &c : refused) {
        char32_t cp = 7;
        EXPECT_EQ(utf8_decode(c.in, c.i, cp), 0u) << c.in;
        EXPECT_EQ(cp, 7u); // left as it was
    }
}

TEST(Text, TrimUnicodeSpaceTakesTheExportersBlanksAndStopsAtBadBytes) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"\xC2\xA0 Camiseta\xC2\xA0", "Camiseta"}, // no-break spaces
        {"\xE3\x80\x80x\xE2\x80\xAF", "x"},        // ideographic, narrow no-break
        {" \t\r\nabc\x1C", "abc"},
        {"\xFF abc \xC2", "\xFF abc \xC2"}, // ill-formed bytes are kept
        {"\xC2\xA0\xC2\xA0", ""},
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"}, // only the ends
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
    // ASCII trimming keeps the no-break space: the two rules differ on purpose.
    EXPECT_EQ(trim_view("\xC2\xA0x"), "\xC2\xA0x");
}

TEST(Text, AsciiCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_upper("mon, tue-ção 7f"), "MON, TUE-çãO 7F");
    EXPECT_EQ(ascii_lower("MON, TUE-ÇÃO 7F"), "mon, tue-ÇÃo 7f");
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
