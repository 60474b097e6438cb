// Number formats, wrapping and the cut of long texts.

#include "deck_helpers.h"

#include <cmath>
#include <limits>

namespace morvelta::pptx {
namespace {

TEST(DeckFormat, Numbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> x;
        const char *num, *pct, *brl;
    } cases[] = {
        {0.5, "0", "50,0%", "R$ 0,50"},
        {1.5, "2", "150,0%", "R$ 1,50"},
        {2.5, "2", "250,0%", "R$ 2,50"},
        {1234567.5, "1.234.568", "123.456.750,0%", "R$ 1.234.567,50"},
        {0.1234, "0", "12,3%", "R$ 0,12"},
        {1234.5, "1.234", "123.450,0%", "R$ 1.234,50"},
        {-1234.5, "-1.234", "-123.450,0%", "R$ -1.234,50"},
        {-0.4, "0", "-40,0%", "R$ -0,40"},
        {std::nullopt, "0", "0,0%", "R$ 0,00"},
        {nan, "0", "0,0%", "R$ 0,00"},
        {inf, "0", "0,0%", "R$ 0,00"},
        {1e20, "100.000.000.000.000.000.000", "10.000.000.000.000.000.000.000,0%",
         "R$ 100.000.000.000.000.000.000,00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x ? std::to_string(*c.x) : "missing");
        EXPECT_EQ(_num(c.x), c.num);
        EXPECT_EQ(_pct(c.x), c.pct);
        EXPECT_EQ(_brl(c.x), c.brl);
    }
    EXPECT_EQ(_value(-inf), 0);
    EXPECT_EQ(_value(3.25), 3.25);
}

TEST(DeckFormat, WrapsGreedilyAtBlanks) {
    // 11.8 in at 24 pt: 11.8 * 72 / (24 * 0.57) = 62.1 -> 62 characters a line
    const std::string long_name(70, 'x');
    EXPECT_EQ(_wrap(long_name, 11.8, 24), std::string(62, 'x') + "\n" + std::string(8, 'x'));
    // narrow boxes still take 6 characters a line
    EXPECT_EQ(_wrap("abcdefghij", 0.1, 24), "abcdef\nghij");
    // 3.05 in at 15 pt: 25 characters
    EXPECT_EQ(_wrap("Anéis de ouro branco com diamantes", 3.05, 15),
              "Anéis de ouro branco com\ndiamantes");
    EXPECT_EQ(_wrap("palavra   outra", 0.1, 24), "palavr\na\noutra");
    // 1.53 in at 24 pt: 8 characters; a line may end after a hyphen
    EXPECT_EQ(_wrap("guarda-chuva-grande", 1.53, 24), "guarda-\nchuva-\ngrande");
    EXPECT_EQ(_wrap("linha um\nlinha dois", 12, 10), "linha um\nlinha dois");
    EXPECT_EQ(_wrap("", 12, 10), "");
}

TEST(DeckFormat, CutsToLinesWithEllipsis) {
    EXPECT_EQ(_cut_lines("a\nb\nc", 2), "a\nb…");
    EXPECT_EQ(_cut_lines("a \nb", 1), "a…");
    EXPECT_EQ(_cut_lines("a\nb", 2), "a\nb");
}

} // namespace
} // namespace morvelta::pptx
