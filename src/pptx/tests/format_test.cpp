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

TEST(DeckFormat, MeasuresWithTheWidestFallbackFont) {
    // wide letters take more room than narrow ones, bold more than regular
    EXPECT_GT(_text_width("MMMMMMMMMM", 15), 2 * _text_width("iiiiiiiiii", 15));
    EXPECT_GT(_text_width("R$ 108.704,53", 29, true), _text_width("R$ 108.704,53", 29));
    EXPECT_DOUBLE_EQ(_text_width("abc", 30), 2 * _text_width("abc", 15));
    EXPECT_EQ(_text_width("", 30), 0);
    // the figure that covered its label where Segoe UI is missing: wider than its 3.1 in box
    EXPECT_GT(_text_width("R$ 108.704,53", 29, true), 3.1);
    // a character of another script counts a whole em; broken UTF-8 still measures
    EXPECT_DOUBLE_EQ(_text_width("\xE6\x97\xA5", 72), 1.02);
    EXPECT_GT(_text_width("a\xC3", 15), _text_width("a", 15));
    // lines as tall as the tallest fallback's (Segoe UI's own line is 1.33 em)
    EXPECT_GE(_line_height(72, 1), 1.33);
    EXPECT_DOUBLE_EQ(_line_height(20, 1.12), _line_height(20, 1) * 1.12);
}

TEST(DeckFormat, WrapsGreedilyByMeasuredWidth) {
    struct Case {
        std::string text;
        double width, size;
        bool bold;
    } cases[] = {
        {"Anéis de ouro branco com diamantes e pérolas cultivadas", 3.05, 15, false},
        {"Valor dos pedidos classificados como perdidos (todos os motivos)", 3.1, 16, false},
        {"MMMMMM WWWW iiiiiiiii llll MMMM WW", 1.5, 15, true},
        {"Produto com nome que ocupa varias linhas no meio", 2, 15, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string wrapped = _wrap(c.text, c.width, c.size, c.bold);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = wrapped.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(wrapped.substr(start, nl - start));
        lines.push_back(wrapped.substr(start));
        ASSERT_GT(lines.size(), 1u);
        std::string words, again;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(_text_width(lines[i], c.size, c.bold), c.width) << lines[i];
            EXPECT_NE(lines[i].front(), ' ');
            EXPECT_NE(lines[i].back(), ' ');
            // greedy: the next line's first word would not have fitted on this one
            if (i + 1 < lines.size()) {
                const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
                EXPECT_GT(_text_width(lines[i] + " " + next, c.size, c.bold), c.width);
            }
            again += (i ? " " : "") + lines[i];
        }
        EXPECT_EQ(again, c.text); // nothing is lost
    }
    // a line may end after a hyphen; a word wider than a line is broken
    EXPECT_EQ(_wrap("guarda-chuva-grande", _text_width("guarda-chuva-", 24) + 0.001, 24),
              "guarda-chuva-\ngrande");
    EXPECT_EQ(_wrap("WWWWWWWWWW", _text_width("WWWW", 24) + 0.001, 24), "WWWW\nWWWW\nWW");
    EXPECT_EQ(_wrap("abc", 0.01, 24), "a\nb\nc"); // every line takes at least one character
    // the blanks where a line breaks are dropped
    EXPECT_EQ(_wrap("palavra   outra", _text_width("palavra", 24) + 0.001, 24), "palavra\noutra");
    EXPECT_EQ(_wrap("linha um\nlinha dois", 12, 10), "linha um\nlinha dois");
    EXPECT_EQ(_wrap("", 12, 10), "");
}

TEST(DeckFormat, FitsTextToItsBox) {
    // a label that takes four lines at 16 pt in a box of three shrinks until it fits
    const std::string label = "Valor dos pedidos classificados como perdidos, todos os motivos "
                              "somados no periodo";
    const FittedText f = _fit_text(label, 3.1, 0.8, 16, false, 1.12, false);
    EXPECT_LT(f.size, 16);
    EXPECT_GE(f.size, 8);
    EXPECT_LE(static_cast<double>(f.lines.size()) * _line_height(f.size, 1.12), 0.8 + 0.03);
    for (const std::string &l : f.lines)
        EXPECT_LE(_text_width(l, f.size), 3.1);
    // what fits keeps its size and lines
    const FittedText same = _fit_text("Receita faturada", 3.1, 0.8, 16, false, 1.12, false);
    EXPECT_EQ(same.size, 16);
    EXPECT_EQ(same.lines, std::vector<std::string>{"Receita faturada"});
    // what does not fit even at 8 pt is cut to the lines the box holds, ending in "…"
    std::string huge;
    for (int i = 0; i < 400; ++i)
        huge += "palavra ";
    const FittedText cut = _fit_text(huge, 3, 0.5, 16, false, 1.12, false);
    EXPECT_EQ(cut.size, 8);
    ASSERT_FALSE(cut.lines.empty());
    EXPECT_LE(static_cast<double>(cut.lines.size()) * _line_height(8, 1.12), 0.5 + 0.03);
    EXPECT_EQ(cut.lines.back().substr(cut.lines.back().size() - 3), "…");
    EXPECT_LE(_text_width(cut.lines.back(), 8), 3);
}

TEST(DeckFormat, CutsToLinesWithEllipsis) {
    EXPECT_EQ(_cut_lines("a\nb\nc", 2), "a\nb…");
    EXPECT_EQ(_cut_lines("a \nb", 1), "a…");
    EXPECT_EQ(_cut_lines("a\nb", 2), "a\nb");
}

} // namespace
} // namespace morvelta::pptx
