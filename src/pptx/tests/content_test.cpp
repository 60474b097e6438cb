// What the slides show, read off the deck model: titles, texts, boxes in EMU, colours, charts,
// table paging and the empty messages.

#include "deck_helpers.h"

namespace morvelta::pptx {
namespace {

using namespace testing;

// Builds n words of len equal letters, moving on one letter per word: words(2, 3) is "aaa bbb".
// The letters start again at 'a' after 26 words. As neighbouring words differ, a test can tell
// which word a wrapped or cut line begins with.
std::string words(std::size_t n, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (i ? " " : "") + std::string(len, static_cast<char>('a' + i % 26));
    return s;
}

// The longest run of `c` that fits one line of a cell `room` inches wide at 15 points.
std::string line_filler(char c, double room) {
    // The result has at least one character, even when that character alone is wider than the
    // room.
    std::string w(1, c);
    // The longer string is measured before the letter is added, so the loop stops at the last
    // length that fits and one more letter would overflow.
    while (_text_width(w + c, 15) <= room)
        w += c;
    return w;
}

// Words that each fill one line of the CATEGORIA column (5.15 in less the cell's margins).
std::string category_words(std::size_t lines) {
    // Each word already fills its line, so the next one cannot join it and the wrap has to break
    // at every space. That makes the number of words equal to the number of lines.
    std::string s;
    for (std::size_t i = 0; i < lines; ++i)
        s += (i ? " " : "") + line_filler(static_cast<char>('a' + i % 26), 5.15 - 0.28);
    return s;
}

// Category lines whose name fills `lines` lines of the CATEGORIA column.
StockOutResult with_category_lines(std::size_t rows, std::size_t lines) {
    StockOutResult r;
    // The last argument falls by one a row (100, 99, 98 and so on), so no two rows tie and their
    // order is settled.
    for (std::size_t i = 0; i < rows; ++i)
        r.linhas.push_back(line("Categoria", category_words(lines), "", "", 100, 0.5,
                                100 - static_cast<double>(i)));
    return r;
}

// Titles in slide order, so a position here is also the slide's index in the ten-slide deck: 4 is
// the category ranking, 5 the first table, 9 the unmatched pages. The tests below rely on these
// numbers. The lost-sales and restock titles are absent, so the results compared with this list
// must leave those two slides out.
const std::vector<std::string> BASE_TITLES = {"",
                                              "Visão executiva",
                                              "Disponibilidade por SKU",
                                              "Pedidos e impacto financeiro",
                                              "Categorias com maior risco",
                                              "Vitrines prioritárias",
                                              "Produtos prioritários",
                                              "Exposição do tráfego orgânico",
                                              "Canais de aquisição",
                                              "Páginas sem correspondência"};

TEST(DeckContent, SlideTitlesAndCounter) {
    // The single title at index 5 gives way to six numbered ones. Inserting at the same place
    // while counting down from 6 pushes the earlier ones right, which leaves them as 1/6 to 6/6.
    std::vector<std::string> six = BASE_TITLES;
    six.erase(six.begin() + 5);
    for (int i = 6; i >= 1; --i)
        six.insert(six.begin() + 5, "Vitrines prioritárias (" + std::to_string(i) + "/6)");
    std::vector<std::string> three = BASE_TITLES;
    three[5] = "Vitrines prioritárias (1/3)";
    three.insert(three.begin() + 6, {"Vitrines prioritárias (2/3)", "Vitrines prioritárias (3/3)"});
    struct Case {
        const char *name;
        StockOutResult r;
        std::vector<std::string> titles;
    } cases[] = {
        {"full", full_result(), BASE_TITLES},
        {"empty", StockOutResult{}, BASE_TITLES},
        {"six rows of 2.14 in", with_category_lines(6, 8), six},
        {"three rows of 2.14 in", with_category_lines(3, 8), three},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto deck = build(c.r);
        std::vector<std::string> titles;
        for (const auto &s : deck.slides())
            titles.push_back(title_of(s));
        EXPECT_EQ(titles, c.titles);
        const std::size_t n = deck.slides().size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto &s = deck.slides()[i];
            EXPECT_EQ(s.background, BG);
            // Two 64-bit numbers take at most 20 digits each; with " / " and the terminator that
            // is 44 bytes, within the 48.
            char counter[48];
            std::snprintf(counter, sizeof counter, "%02zu / %02zu", i + 1, n);
            const auto *t = find_text(s, counter);
            ASSERT_NE(t, nullptr) << counter;
            // The right edge is 11.4 + 1.33 = 12.73 in, the same as that of a table 12.13 in wide
            // starting at 0.6.
            EXPECT_TRUE(t->frame == in(11.4, 7.1, 1.33, 0.25));
            EXPECT_EQ(t->body.paragraphs[0].align, ooxml::Align::right);
            // The footer's brand is taken by position, third from the last text box, because the
            // cover shows the same word at its top and a search by text could return that one. The
            // footer must therefore stay the last thing drawn on a slide.
            const auto *brand = texts(s)[texts(s).size() - 3];
            EXPECT_EQ(text_of(brand->body), "Morvelta");
            EXPECT_TRUE(brand->frame == in(0.6, 7.13, 2.4, 0.2));
            EXPECT_EQ(run0(*brand).color, PURPLE);
            EXPECT_NE(find_text(s, "Gerado em 05/03/2024"), nullptr);
        }
    }
    // the tenth of twelve slides
    EXPECT_NE(find_text(build(with_category_lines(3, 8)).slides()[9], "10 / 12"), nullptr);
}

TEST(DeckContent, Cover) {
    const std::string name = words(15, 12); // more than two lines of 11.8 in at 24 pt
    auto deck = build(full_result(), name, "");
    const auto &s = deck.slides()[0];
    const auto *brand = find_text(s, "Morvelta");
    ASSERT_NE(brand, nullptr);
    EXPECT_TRUE(brand->frame == in(0.6, 0.6, 8, 0.5));
    EXPECT_EQ(run0(*brand).size, 22);
    const auto *head = find_text(s, "Ruptura de\nestoque");
    ASSERT_NE(head, nullptr);
    // two lines at 48 pt need 2.03 in; the box ends above the client's name
    EXPECT_TRUE(head->frame == in(0.6, 2.1, 11.8, 2.1));
    EXPECT_EQ(run0(*head).size, 48);
    EXPECT_TRUE(run0(*head).bold);
    // The client's box is taken by drawing order, since its text is wrapped and cut and the full
    // name would not be found. A text box added before it on the cover shifts this index.
    const auto *client = texts(s)[3];
    ASSERT_EQ(client->body.paragraphs.size(), 2u);
    const std::string first = client->body.paragraphs[0].runs[0].text;
    const std::string second = client->body.paragraphs[1].runs[0].text;
    // The first line must begin with a whole word and a space, which shows that the wrap breaks
    // between words and puts more than one on a line.
    EXPECT_EQ(first.rfind(words(1, 12) + " ", 0), 0u) << first;
    // "…" takes three bytes in UTF-8, so the last three bytes are compared. The byte before them
    // must not be a space: the cut leaves no gap between the last word and the mark.
    EXPECT_EQ(second.substr(second.size() - 3), "…") << second;
    EXPECT_NE(second[second.size() - 4], ' ');
    EXPECT_LE(_text_width(first, 24), 11.8);
    EXPECT_LE(_text_width(second, 24), 11.8);
    EXPECT_EQ(run0(*client).size, 24);
    // two lines at 24 pt need 1.02 in; the box ends above the platform and period
    EXPECT_TRUE(client->frame == in(0.6, 4.32, 11.8, 1.02));
    EXPECT_EQ(run0(*client).color, PURPLE);
    // an empty platform label reads "Loja"; the period comes from the Search Console map
    EXPECT_NE(find_text(s, "Loja\n01/03/2024 a 31/03/2024"), nullptr);
    // The notes and the document title hold the name uncut, while the slide shows two lines of it.
    EXPECT_EQ(s.notes, "Cliente: " + name);
    EXPECT_EQ(deck.properties().title, "Morvelta | Ruptura de estoque | " + name);
    EXPECT_EQ(deck.properties().author, "Quendral");

    // With no Search Console period the cover falls back to the GA one, and with neither to a
    // fixed phrase. build is called without a platform here and the cover says "VTEX", whereas the
    // explicit empty label above gives "Loja".
    StockOutResult r;
    r.periodo_ga = "GA";
    EXPECT_NE(find_text(build(r).slides()[0], "VTEX\nGA"), nullptr);
    EXPECT_NE(find_text(build(StockOutResult{}).slides()[0],
                        "VTEX\nPeríodo conforme arquivos importados"),
              nullptr);
    // The limit covers the whole title, prefix included: a name of 300 letters has to come out as
    // exactly 255 bytes.
    EXPECT_EQ(build(r, std::string(300, 'n')).properties().title.size(), 255u);
}

TEST(DeckContent, EmptyResultShowsMessagesWithoutNotes) {
    // A result with nothing in it still yields every slide, each with its own message, so the
    // indexes below are those of a full deck.
    auto deck = build(StockOutResult{});
    const auto &s = deck.slides();
    struct Case {
        std::size_t slide;
        const char *message;
    } cases[] = {
        {2, "Sem dados suficientes para distribuir os SKUs por nível de estoque."},
        {3, "Sem dados financeiros nesta análise. Informe um período de pedidos ao executar a "
            "Ruptura de Estoque."},
        {4, "Não há dados para este ranking nesta análise."},
        {5, "Nenhum item encontrado nesta seleção."},
        {6, "Nenhum item encontrado nesta seleção."},
        {7, "Sem cliques em páginas de produto reconhecidas nesta análise."},
        {8, "Não há dados para este ranking nesta análise."},
        {9, "Nenhum item encontrado nesta seleção."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slide);
        // The slide stores the message with its line breaks, so the expected text goes through the
        // same wrap, 11 in at 24 pt, before the search.
        const auto *t = find_text(s[c.slide], _wrap(c.message, 11, 24));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->frame == in(0.6, 2.5, 11, 1.6));
        EXPECT_EQ(run0(*t).color, MUTED);
        // An empty slide has no notes at all, which is not the same as notes holding an empty
        // string.
        EXPECT_FALSE(s[c.slide].notes.has_value());
        EXPECT_TRUE(shapes_of<ooxml::ChartFrame>(s[c.slide]).empty());
    }
    EXPECT_NE(find_text(s[3], "Período dos pedidos: não informado na análise"), nullptr);
    // At a width of 1000 in the sentence gets no line break, so this box is expected to hold it in
    // one piece, unlike the messages above.
    EXPECT_NE(find_text(s[1], _wrap("A análise financeira não está disponível nesta extração. Os "
                                    "indicadores de catálogo e tráfego permanecem válidos.",
                                    1000, 22)),
              nullptr);
    EXPECT_NE(find_text(s[2], "0 SKUs classificados por quantidade disponível"), nullptr);
    EXPECT_NE(find_text(s[9], "0 páginas não identificadas no catálogo. Até 5 exemplos por "
                              "cliques."),
              nullptr);
}

TEST(DeckContent, AvailabilityDoughnut) {
    const auto deck = build(full_result());
    const auto &s = deck.slides()[2];
    const auto charts = shapes_of<ooxml::ChartFrame>(s);
    ASSERT_EQ(charts.size(), 1u);
    const auto &c = charts[0]->chart;
    EXPECT_TRUE(charts[0]->frame == in(0.6, 1.9, 4.25, 4.25));
    EXPECT_EQ(c.kind, ooxml::ChartKind::doughnut);
    EXPECT_EQ(c.hole_size, 76);
    EXPECT_FALSE(c.data_labels);
    EXPECT_FALSE(c.has_legend);
    EXPECT_EQ(c.chart_fill, BG);
    EXPECT_EQ(c.plot_fill, BG);
    EXPECT_EQ(c.font, FONT);
    EXPECT_EQ(c.font_size, 14);
    // The values and colours below follow this order, from plenty of stock to none. Reordering one
    // of the three lists alone would give a slice the wrong colour or count.
    EXPECT_EQ(c.categories,
              (std::vector<std::string>{"OK", "Baixo", "Alerta", "Crítico", "Sem estoque"}));
    ASSERT_EQ(c.series.size(), 1u);
    EXPECT_EQ(c.series[0].name, "Quantidade");
    // The slices add up to 64 + 5 + 7 + 4 + 34 = 114, the figure in the middle of the ring, and 34
    // / 114 gives the 29,8% beside the last legend row.
    EXPECT_EQ(c.series[0].values, (std::vector<double>{64, 5, 7, 4, 34}));
    EXPECT_EQ(c.series[0].point_colors,
              (std::vector<std::string>{std::string(GREEN), std::string(BLUE), std::string(AMBER),
                                        std::string(PURPLE), std::string(RED)}));
    EXPECT_FALSE(c.series[0].outline);
    const auto *total = find_text(s, "114");
    ASSERT_NE(total, nullptr);
    // The total is centred on the ring: 1.45 + 2.55 / 2 and 0.6 + 4.25 / 2 are both 2.725 in.
    EXPECT_TRUE(total->frame == in(1.45, 3.25, 2.55, 0.62));
    EXPECT_EQ(total->body.paragraphs[0].align, ooxml::Align::center);
    // legend: label, number and share on rows 0.63 in apart
    const auto *sem = find_text(s, "Sem estoque");
    ASSERT_NE(sem, nullptr);
    EXPECT_TRUE(sem->frame == in(5.5, 2.35 + 4 * 0.63, 4.7, 0.42));
    EXPECT_EQ(run0(*sem).color, RED);
    const auto *share = find_text(s, "29,8%");
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->frame == in(11.4, 2.35 + 4 * 0.63, 1, 0.42));
    EXPECT_NE(find_text(s, "2 produtos com variação zerada em loja com avisa-me ativo."), nullptr);

    // negative counts of a malformed row count 0
    StockOutResult r;
    // The helper takes the OK count last, so the 3 comes out as the first slice. The -5 has to
    // become 0 and must not lower any other slice.
    r.categorias_rollup = {category("A", -5, 0, 0, 0, 3)};
    const auto deck2 = build(r);
    const auto &c2 = shapes_of<ooxml::ChartFrame>(deck2.slides()[2])[0]->chart;
    EXPECT_EQ(c2.series[0].values, (std::vector<double>{3, 0, 0, 0, 0}));
}

// The slices are the orders lost for lack of stock and the remainder, so 10 lost with 4 for stock
// gives {4, 6}. A stock count above the total is held to it: 14 of 10 gives {10, 0}, never a
// negative slice. With no lost order a message takes the chart's place.
TEST(DeckContent, LostOrders) {
    struct Case {
        const char *name;
        std::int64_t lost, stock;
        std::vector<double> slices; // empty: no doughnut
    } cases[] = {
        {"10 lost, 4 for stock", 10, 4, {4, 6}},
        {"stock share held to the total", 10, 14, {10, 0}},
        {"no lost order", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StockOutResult r = full_result();
        r.resumo.pedidos_perdidos = c.lost;
        r.resumo.pedidos_perdidos_falta_estoque = c.stock;
        // A negative amount shows that the slide prints the value with its sign. The 1,2% expected
        // below stays the same with this amount, so that share is not worked out from this field.
        r.resumo.valor_perdido = -50;
        const auto deck = build(r);
        const auto &s = deck.slides()[3];
        const auto charts = shapes_of<ooxml::ChartFrame>(s);
        const auto *none = find_text(s, "Nenhum pedido perdido identificado.");
        if (c.slices.empty()) {
            EXPECT_TRUE(charts.empty());
            ASSERT_NE(none, nullptr);
            EXPECT_EQ(run0(*none).color, GREEN);
            EXPECT_TRUE(none->frame == in(0.8, 3, 3.4, 1.5));
        } else {
            EXPECT_EQ(none, nullptr);
            ASSERT_EQ(charts.size(), 1u);
            EXPECT_TRUE(charts[0]->frame == in(0.6, 2, 3.7, 3.7));
            EXPECT_EQ(charts[0]->chart.series[0].values, c.slices);
            EXPECT_EQ(charts[0]->chart.categories,
                      (std::vector<std::string>{"Falta de estoque", "Outros motivos"}));
            // The remainder must also appear as text, as a chart's values alone are not found by
            // find_text.
            EXPECT_NE(find_text(s, _num(c.slices[1])), nullptr);
        }
        const auto *lost = find_text(s, "R$ -50,00");
        ASSERT_NE(lost, nullptr);
        EXPECT_TRUE(lost->frame == in(4.65, 2, 4.7, 0.8));
        EXPECT_EQ(run0(*lost).color, RED);
        EXPECT_NE(find_text(s, "R$ 98.765,43"), nullptr);
        EXPECT_NE(find_text(s, "1,2% do total faturado + perdido corresponde ao valor perdido."),
                  nullptr);
        EXPECT_TRUE(s.notes.has_value());
    }
}

TEST(DeckContent, BarRankings) {
    const auto deck = build(full_result());
    // categories: two series stacked, largest first at the top (reversed in the chart)
    const auto &cat = deck.slides()[4];
    const auto &c = shapes_of<ooxml::ChartFrame>(cat).at(0)->chart;
    EXPECT_TRUE(shapes_of<ooxml::ChartFrame>(cat)[0]->frame == in(3.9, 2.18, 6.9, 3.95));
    EXPECT_EQ(c.kind, ooxml::ChartKind::bar);
    EXPECT_EQ(c.grouping, ooxml::BarGrouping::stacked);
    // The chart lists its rows from the bottom up, so the largest, "Anéis" with 12 + 12 = 24,
    // comes last here and shows at the top. The notes checked below keep the reading order
    // instead.
    EXPECT_EQ(c.categories, (std::vector<std::string>{"Brincos", "Colares", "Anéis"}));
    EXPECT_EQ(c.series.at(0).values, (std::vector<double>{2, 20, 12}));
    EXPECT_EQ(c.series.at(1).values, (std::vector<double>{1, 3, 12}));
    EXPECT_EQ(c.series[0].color, RED);
    EXPECT_EQ(c.series[1].color, PURPLE);
    // The axis ends at the largest stacked total, 24, and not at the largest single value, 20, so
    // the longest bar takes the full width without being clipped.
    EXPECT_EQ(c.value_max, 24);
    EXPECT_EQ(c.value_min, 0);
    EXPECT_EQ(c.gap_width, 65);
    EXPECT_FALSE(c.axes_visible);
    EXPECT_FALSE(c.major_gridlines);
    ASSERT_TRUE(c.plot_layout.has_value());
    // The plot area fills the whole frame, with no room kept for axes. The row labels and totals
    // are separate text boxes placed by arithmetic, and they line up with the bars only while this
    // holds.
    EXPECT_EQ(c.plot_layout->target, "inner");
    EXPECT_EQ(c.plot_layout->x_mode, "edge");
    EXPECT_EQ(c.plot_layout->w_mode, "factor");
    EXPECT_EQ(c.plot_layout->w, 1);
    EXPECT_EQ(c.plot_layout->h, 1);
    // three rows: steps of 3.95 / 3; the row label and its total on the same line
    const double step = 3.95 / 3;
    const auto *first = find_text(cat, "Anéis");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->frame == in(0.6, 2.18 + (step - 0.48) / 2, 3.05, 0.55));
    const auto *sum = find_text(cat, "23");
    ASSERT_NE(sum, nullptr);
    EXPECT_TRUE(sum->frame == in(11.1, 2.18 + step + (step - 0.48) / 2, 1.6, 0.5));
    EXPECT_NE(find_text(cat, "TOTAL"), nullptr);
    const auto *legend = find_text(cat, "Demais níveis de risco");
    ASSERT_NE(legend, nullptr);
    EXPECT_TRUE(legend->frame == in(7.4, 6.22, 3.4, 0.25));
    EXPECT_EQ(*cat.notes,
              "Contagem de SKUs do catálogo, independentemente do tráfego. Demais níveis = "
              "crítico, alerta e baixo. Nomes completos e valores por série nas notas.\n\n"
              "Anéis: Sem estoque = 12, Demais níveis de risco = 12\n"
              "Colares: Sem estoque = 20, Demais níveis de risco = 3\n"
              "Brincos: Sem estoque = 2, Demais níveis de risco = 1");

    // channels: one series clustered, unnamed channel labelled
    const auto &ch = shapes_of<ooxml::ChartFrame>(deck.slides()[8]).at(0)->chart;
    EXPECT_EQ(ch.grouping, ooxml::BarGrouping::clustered);
    EXPECT_EQ(ch.categories, (std::vector<std::string>{"Não informado", "Direct", "Paid Search",
                                                       "Organic Search"}));
    // With one series there is nothing to stack, so the axis ends at the largest single value.
    EXPECT_EQ(ch.value_max, 5200);
    EXPECT_NE(find_text(deck.slides()[8], "Sessões no GA4. 01/03/2024 a 31/03/2024"), nullptr);

    // a label longer than two lines is cut with "…"; the notes keep it whole
    StockOutResult r;
    const std::string longname = words(6, 12);
    r.canais_ga = {{longname, 10}, {"Zero", 0}};
    const auto deck2 = build(r);
    const auto &s = deck2.slides()[8];
    // The expected label is made with the same wrap and cut as the slide's, 3.05 in at 15 pt and
    // two lines. The next checks then confirm that the cut took place.
    const auto *cut = find_text(s, _cut_lines(_wrap(longname, 3.05, 15), 2));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->body.paragraphs.size(), 2u);
    // The first "…" from the end must start three bytes before it, its length in UTF-8, so nothing
    // follows the mark.
    EXPECT_EQ(text_of(cut->body).rfind("…"), text_of(cut->body).size() - 3);
    EXPECT_EQ(find_text(s, "Zero"), nullptr); // rows that sum to 0 are dropped
    EXPECT_NE(s.notes->find(longname + ": Sessões = 10"), std::string::npos);

    // eight rows of two-line labels: each label's box ends where the next row's begins
    StockOutResult eight;
    // The counts fall from 9 to 2, which keeps the ranking in the order of i, and the digit at the
    // end makes every name different. Eight rows leave 3.95 / 8, about 0.49 in each, less than the
    // 0.55 in label box of the three-row chart, so the boxes have to shrink.
    for (int i = 0; i < 8; ++i)
        eight.categorias_rollup.push_back(
            category(words(6, 9) + std::to_string(i), 9 - i, 0, 0, 0, 1));
    const auto deck3 = build(eight);
    std::vector<const ooxml::TextBox *> labels;
    // Labels are picked by place: the left margin and a top between 2.18 and 2.18 + 3.95 = 6.13
    // in. The lower bound on the slide keeps out the footer's brand, which shares that margin at
    // 7.13 in.
    for (const ooxml::TextBox *t : texts(deck3.slides()[4]))
        if (t->frame.x == ooxml::inches(0.6) && t->frame.y >= ooxml::inches(2.18) &&
            t->frame.y < ooxml::inches(6.13))
            labels.push_back(t);
    ASSERT_EQ(labels.size(), 8u);
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        // One EMU of slack allows for positions rounded to whole units.
        EXPECT_LE(labels[i]->frame.y + labels[i]->frame.cy, labels[i + 1]->frame.y + 1);
        const double size = run0(*labels[i]).size;
        // The lines of a label, at the size it was given, must fit the height of its box, within
        // 0.03 in. Shrinking the box without the type would fail here.
        EXPECT_LE(static_cast<double>(labels[i]->body.paragraphs.size()) *
                      _line_height(size, TEXT_SPACING),
                  static_cast<double>(labels[i]->frame.cy) / ooxml::EMU_PER_INCH + 0.03);
    }
}

TEST(DeckContent, TablePagingFillsEachSlide) {
    // the table runs from 1.96 in down to 6.5 in, above the note; a row is its lines at 15 pt
    // in the tallest fallback font plus the cell's margins
    struct Case {
        const char *name;
        std::size_t rows, lines;
        std::vector<std::size_t> per_page;
    } cases[] = {
        {"rows of eight lines, one a page", 6, 8, {1, 1, 1, 1, 1, 1}},
        {"rows of three lines fill a slide, the rest goes on", 4, 3, {3, 1}},
        {"rows of four lines, two a slide", 4, 4, {2, 2}},
        {"one-line rows all on one slide", 6, 1, {6}},
        {"twelve lines cut to eight", 2, 12, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto deck = build(with_category_lines(c.rows, c.lines));
        std::vector<std::size_t> per_page;
        // The first table page is slide 5 and its continuations follow it directly, so one slide
        // is read for each expected page.
        for (std::size_t i = 5; i < 5 + c.per_page.size(); ++i) {
            const auto &s = deck.slides()[i];
            const auto tables = shapes_of<ooxml::Table>(s);
            ASSERT_EQ(tables.size(), 1u);
            const auto &t = *tables[0];
            // The header is repeated on every page and is not counted as a row.
            per_page.push_back(t.rows.size() - 1);
            ooxml::Emu h = 0;
            for (std::size_t k = 0; k < t.rows.size(); ++k) {
                const std::size_t lines = k == 0 ? 1 : std::min<std::size_t>(c.lines, 8);
                const double needed =
                    static_cast<double>(lines) * _line_height(k == 0 ? 12 : 15, 1.05) + 0.2;
                const double got = static_cast<double>(t.row_heights[k]) / ooxml::EMU_PER_INCH;
                // A row may never be shorter than its text and margins, or the table would grow
                // when shown and run into the note. It may be up to 0.011 in taller, which leaves
                // room for rounding up to a hundredth of an inch.
                EXPECT_GE(got, needed - 1e-6);
                EXPECT_LE(got, needed + 0.011);
                EXPECT_EQ(t.rows[k][0].body.paragraphs.size(), lines);
                h += t.row_heights[k];
            }
            EXPECT_EQ(t.frame.x, ooxml::inches(0.6));
            EXPECT_EQ(t.frame.y, ooxml::inches(1.96));
            // The frame must agree with the sum of its rows; the 4 EMU absorb the rounding of each
            // height.
            EXPECT_NEAR(static_cast<double>(t.frame.cy), static_cast<double>(h), 4);
            EXPECT_LE(t.frame.y + t.frame.cy, ooxml::inches(6.5) + 4);
            // The column widths are converted one by one and then added, as converting 12.13 in at
            // once could round differently.
            EXPECT_EQ(t.frame.cx, ooxml::inches(5.15) + ooxml::inches(2.3) + ooxml::inches(1.8) +
                                      ooxml::inches(2.88));
        }
        EXPECT_EQ(per_page, c.per_page);
        // The slide after the last expected page already belongs to the next table, so no extra
        // page was made.
        EXPECT_EQ(title_of(deck.slides()[5 + c.per_page.size()]), "Produtos prioritários");
    }

    // eight products of one line each take one slide, as a user's typical list does
    StockOutResult r;
    for (int i = 0; i < 8; ++i)
        r.linhas.push_back(line("Produto", "Anel Solitário Ouro 18k " + std::to_string(i), "Anéis",
                                "Ruptura total", 100, 1, 100 - i));
    const auto products = build(r);
    EXPECT_EQ(title_of(products.slides()[6]), "Produtos prioritários");
    // Nine rows are the header and all eight products.
    EXPECT_EQ(shapes_of<ooxml::Table>(products.slides()[6]).at(0)->rows.size(), 9u);
    EXPECT_EQ(title_of(products.slides()[7]), "Exposição do tráfego orgânico");

    // the cut row: eight lines, "…" after the last, the notes hold the whole name
    const auto deck = build(with_category_lines(1, 12));
    const auto &s = deck.slides()[5];
    const auto &cell = shapes_of<ooxml::Table>(s)[0]->rows[1][0];
    ASSERT_EQ(cell.body.paragraphs.size(), 8u);
    // The eighth word is made of 'h', the letter for i = 7, so this is the last line kept of the
    // twelve.
    EXPECT_EQ(cell.body.paragraphs[7].runs[0].text, line_filler('h', 5.15 - 0.28) + "…");
    EXPECT_NE(s.notes->find(category_words(12) + " / 50,0% / 100 / 100"), std::string::npos);
}

TEST(DeckContent, TableCells) {
    const auto deck = build(full_result());
    const auto &s = deck.slides()[6]; // products
    const auto &t = *shapes_of<ooxml::Table>(s).at(0);
    // The table style's own header and banding are off; the header and the stripes come from the
    // fill of each cell, checked below.
    EXPECT_FALSE(t.first_row);
    EXPECT_FALSE(t.band_row);
    EXPECT_EQ(t.row_heights[0], ooxml::inches(0.44)); // one line at 12 pt and the margins
    ASSERT_EQ(t.rows.size(), 4u);
    const auto &h = t.rows[0][3];
    EXPECT_EQ(text_of(h.body), "CLIQUES EM RISCO");
    EXPECT_EQ(h.fill, GRID);
    EXPECT_EQ(h.body.paragraphs[0].runs[0].color, MUTED);
    EXPECT_EQ(h.body.paragraphs[0].runs[0].size, 12);
    EXPECT_TRUE(h.body.paragraphs[0].runs[0].bold);
    // Stripes alternate from the first body row: SURFACE on odd rows, BG on even ones.
    EXPECT_EQ(t.rows[1][0].fill, SURFACE);
    EXPECT_EQ(t.rows[2][0].fill, BG);
    EXPECT_EQ(t.rows[3][0].fill, SURFACE);
    const auto &name = t.rows[3][0];
    // The model holds "&" and "<" as plain characters, so any escaping has to happen when the XML
    // is written and not before.
    EXPECT_EQ(text_of(name.body), "Colar Pérola & <Luxo>");
    EXPECT_EQ(name.body.paragraphs[0].runs[0].color, TEXT);
    EXPECT_EQ(name.body.paragraphs[0].align, ooxml::Align::left);
    EXPECT_EQ(name.body.paragraphs[0].line_spacing, 1.05);
    EXPECT_EQ(name.body.anchor, ooxml::Anchor::middle);
    EXPECT_EQ(name.body.inset_left, ooxml::inches(0.12));
    EXPECT_EQ(name.body.inset_top, ooxml::inches(0.1));
    for (const ooxml::Border *b : {&name.left, &name.right, &name.top, &name.bottom}) {
        // 6350 EMU is half a point, and the colour is that of the background, so the lines look
        // like thin gaps between cells.
        EXPECT_EQ(b->width, 6350);
        EXPECT_EQ(b->color, BG);
    }
    const auto &last = t.rows[1][3];
    EXPECT_EQ(text_of(last.body), "500");
    EXPECT_EQ(last.body.paragraphs[0].runs[0].color, PURPLE);
    EXPECT_TRUE(last.body.paragraphs[0].runs[0].bold);
    EXPECT_EQ(last.body.paragraphs[0].align, ooxml::Align::right);
}

TEST(DeckContent, UnmatchedPages) {
    const auto deck = build(full_result());
    const auto &s = deck.slides()[9];
    const auto &t = *shapes_of<ooxml::Table>(s).at(0);
    struct Case {
        const char *shown, *link;
    } rows[] = {
        {"loja.example.com", "https://loja.example.com"},
        {"/produto-antigo/p", "https://loja.example.com/produto-antigo/p?utm=x"},
        {"/coleção-verão/p", "https://loja.example.com/cole%C3%A7%C3%A3o-ver%C3%A3o/p"},
    };
    ASSERT_EQ(t.rows.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].shown);
        EXPECT_EQ(text_of(t.rows[i + 1][0].body), rows[i].shown);
        EXPECT_EQ(t.rows[i + 1][0].body.paragraphs[0].runs[0].link, rows[i].link);
        // Only the first column carries the link.
        EXPECT_TRUE(t.rows[i + 1][1].body.paragraphs[0].runs[0].link.empty());
        EXPECT_NE(s.notes->find(std::string("\n") + rows[i].link), std::string::npos);
    }
    // In the notes each row is followed by its address on a line of its own, so the part cut from
    // the cell can still be read there.
    EXPECT_NE(s.notes->find("\n\nloja.example.com / 70 / 1.200\nhttps://loja.example.com\n"),
              std::string::npos);

    struct Split {
        const char *pagina, *shown;
    } splits[] = {
        {"https://Loja.Example.com:8443", "loja.example.com"},
        {"/so-o-caminho", "/so-o-caminho"},
        {"https://[::1", "https://[::1"},
        {"https://", "https://"},
        {"", ""},
        {"https://loja.com/a%20b?x=1#f", "/a b"},
    };
    for (const Split &c : splits)
        EXPECT_EQ(_pagina_exibida(c.pagina), c.shown) << c.pagina;
}

TEST(DeckContent, KeyFiguresAndFit) {
    const auto deck = build(full_result());
    const auto &s = deck.slides()[1];
    const auto *pct = find_text(s, "12,5%");
    ASSERT_NE(pct, nullptr);
    EXPECT_TRUE(pct->frame == in(0.6, 2.02, 3.6, 0.8));
    EXPECT_EQ(run0(*pct).color, RED);
    EXPECT_EQ(run0(*pct).size, 38);
    const auto *label = find_text(s, _wrap("Produtos sem estoque no catálogo", 3.6, 16));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->frame == in(0.6, 2.9, 3.6, 0.8));
    const auto *money = find_text(s, "R$ 1.234,50");
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(run0(*money).size, 35);
    // the lost value counts every loss reason, and says how much of it stock-outs took
    EXPECT_NE(find_text(s, _wrap("Valor perdido (todos os motivos); 10,1% por falta de estoque",
                                 5.4, 16)),
              nullptr);

    // fit: a figure shrinks until it fits its width in the widest fallback font, and keeps its
    // size when it fits; "R$ 108.704,53" at 29 pt is wider than the 3.1 in of its box
    ooxml::Slide slide;
    struct Fit {
        std::string text;
        double width, size;
        bool shrinks;
    } fits[] = {
        {std::string(30, 'x'), 3.6, 38, true},
        {std::string(40, 'x'), 3.6, 38, true}, // below 14 pt when nothing larger fits
        {"x", 3.6, 38, false},
        {"R$ 108.704,53", 3.1, 29, true},
        {"R$ 9,00", 3.1, 29, false},
    };
    for (const Fit &f : fits) {
        SCOPED_TRACE(f.text);
        // The last argument turns fitting on; the one after the colour asks for bold, so the
        // widths below are measured in bold too.
        _text(slide, 0, 0, f.width, 0.8, f.text, f.size, TEXT, true, ooxml::Align::left, true);
        // All cases draw on the same slide, so the box just added is the last one.
        const auto &t = *texts(slide).back();
        const double size = run0(t).size;
        ASSERT_EQ(t.body.paragraphs.size(), 1u);
        EXPECT_LE(_text_width(f.text, size, true), f.width);
        if (f.shrinks) {
            EXPECT_LT(size, f.size);
            // The size found must be nearly the largest possible: 0.2 pt more would already
            // overflow. A coarser shrinking step would fail here.
            EXPECT_GT(_text_width(f.text, size + 0.2, true), f.width); // no larger size fits
        } else {
            EXPECT_EQ(size, f.size);
        }
    }
    // Index 1 is the case of 40 letters, the only one that has to go below 14 pt.
    EXPECT_LT(run0(*texts(slide)[1]).size, 14);
    for (const auto *t : texts(slide)) {
        EXPECT_EQ(run0(*t).font, FONT);
        EXPECT_EQ(t->body.inset_left, 0);
        EXPECT_EQ(t->body.paragraphs[0].line_spacing, 1.12);
        EXPECT_TRUE(t->body.shrink_on_overflow);
    }
}

} // namespace
} // namespace morvelta::pptx
