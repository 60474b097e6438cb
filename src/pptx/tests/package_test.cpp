// The saved deck read back with an independent reader (zipfile, ElementTree, openpyxl): what
// PowerPoint would refuse, and what the parts carry.

#include "common/tests/support.h"
#include "deck_helpers.h"
#include "pptx/deck.h"

namespace morvelta::pptx {
namespace {

using namespace testing;

StockOutResult awkward_result() {
    StockOutResult r = full_result();
    // \x01 is not allowed in XML 1.0, and \xC3 opens a two-byte UTF-8 sequence that "(" cannot
    // complete. The 600 letters after them have no blank to wrap at.
    r.linhas[0].produto =
        std::string("Nome com controle \x01 e UTF-8 quebrado \xC3(") + std::string(600, 'z');
    // Its 5 is the lowest first number of the four pages, which puts it in the table's last row.
    r.nao_encontrados.push_back({"https://loja.example.com/página com espaço/p", 5, 10, 0});
    // Quotes, the ampersand and angle brackets must be escaped in the parts' XML and come back
    // unchanged.
    r.canais_ga[0].canal = "Canal \"aspas\" & <tags>";
    return r;
}

TEST(DeckPackage, OpensCleanWithEveryPartTypedAndLinked) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    struct Case {
        const char *name;
        std::string cliente;
        StockOutResult r;
        // An empty result keeps all 10 slides but draws no chart, so the two counts are checked
        // apart.
        std::size_t slides, charts;
    } cases[] = {
        {"full", "Joalheria Exemplo", full_result(), 10, 5},
        {"empty", "", StockOutResult{}, 10, 0},
        {"long and awkward texts", std::string(400, 'N') + " & <Cia>", awkward_result(), 10, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // read_deck throws when the reader's output is not JSON; otherwise it adds the exit status
        // to the summary.
        const json d = read_deck(gerar_pptx_ruptura(c.cliente, c.r, "VTEX"));
        EXPECT_EQ(d["status"], 0) << d["problems"].dump();
        EXPECT_TRUE(d["problems"].empty()) << d["problems"].dump();
        // In EMU, 914400 to the inch: 6858000 is 7.5 in, and the width is one unit short of
        // 12192000, which is 13 1/3 in.
        EXPECT_EQ(d["slide_size"], json::array({12191999, 6858000}));
        ASSERT_EQ(d["slides"].size(), c.slides);
        std::size_t charts = 0;
        for (const json &s : d["slides"]) {
            EXPECT_EQ(s["background"], "11131D");
            for (const json &sh : s["shapes"]) {
                if (sh["kind"] == "chart")
                    ++charts;
                if (sh["kind"] == "text") {
                    // A run without a font of its own would take the theme's, so each must name
                    // one, and the same one throughout the box.
                    EXPECT_EQ(sh["runs_without_font"], 0);
                    EXPECT_EQ(sh["fonts"], json::array({"Segoe UI"}));
                }
            }
        }
        EXPECT_EQ(charts, c.charts);
        // PowerPoint colours link text from the theme and not from the run, so the link colours
        // are checked here.
        for (const json &t : d["themes"]) {
            EXPECT_EQ(t["hlink"], "6F9CFF");
            EXPECT_EQ(t["folHlink"], "A78BFA");
        }
        EXPECT_EQ(d["core"]["dc:creator"], "Quendral");
        EXPECT_EQ(d["core"]["dc:subject"], "Análise de disponibilidade, tráfego e pedidos");
    }
}

TEST(DeckPackage, ChartsCarryTheirNumbersInTheEmbeddedWorkbook) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json d = read_deck(gerar_pptx_ruptura("Loja", full_result(), "VTEX"));
    ASSERT_TRUE(d["problems"].empty()) << d["problems"].dump();
    // Slides count from 0, so chart(2) is on the third slide. A slide without a chart gives null,
    // and looking up a key in that constant null throws, which fails the test.
    const auto chart = [&](std::size_t slide) {
        for (const json &sh : d["slides"][slide]["shapes"])
            if (sh["kind"] == "chart")
                return sh;
        return json();
    };
    const json donut = chart(2);
    EXPECT_EQ(donut["type"], "doughnutChart");
    EXPECT_EQ(donut["hole"], 76);
    // One colour a point, in the order of the workbook's rows: the first belongs to OK, the last
    // to Sem estoque.
    EXPECT_EQ(donut["series"][0]["points"],
              json::array({"35CF96", "6F9CFF", "EBC06A", "A78BFA", "FF7C88"}));
    // Sums over all four categories, the unnamed one included: OK is 30 + 20 + 9 + 5 = 64 and Sem
    // estoque 12 + 2 + 0 + 20 = 34.
    EXPECT_EQ(donut["workbook"], json::parse(R"([[null, "Quantidade"], ["OK", 64], ["Baixo", 5],
        ["Alerta", 7], ["Crítico", 4], ["Sem estoque", 34]])"));

    const json bars = chart(4);
    EXPECT_EQ(bars["type"], "barChart");
    EXPECT_EQ(bars["grouping"], "stacked");
    EXPECT_EQ(bars["gap"], 65);
    // The longest bar sets the axis: Anéis has 12 without stock and 3 + 5 + 4 = 12 at the other
    // levels, 24 in all.
    EXPECT_EQ(bars["max"], 24);
    EXPECT_EQ(bars["axes_deleted"], json::array({"1", "1"}));
    EXPECT_EQ(bars["layout_first"], true);
    // Fractions of the chart's frame: the plot starts at its corner and fills it, which leaves no
    // margin for the deleted axes.
    EXPECT_EQ(bars["layout"], json::parse(R"({"layoutTarget": "inner", "xMode": "edge",
        "yMode": "edge", "wMode": "factor", "hMode": "factor", "x": "0", "y": "0", "w": "1",
        "h": "1"})"));
    // Ascending by the whole bar, 3, 23 and 24, not by Sem estoque alone, which would put Colares
    // (20) after Anéis (12). The unnamed category, with nothing at risk, is absent.
    EXPECT_EQ(bars["categories"], json::array({"Brincos", "Colares", "Anéis"}));
    EXPECT_EQ(bars["workbook"], json::parse(R"([[null, "Sem estoque", "Demais níveis de risco"],
        ["Brincos", 2, 1], ["Colares", 20, 3], ["Anéis", 12, 12]])"));
    // Column C holds the second series, after the names and Sem estoque; rows 2 to 4 are the three
    // categories under the header.
    EXPECT_EQ(bars["series"][1]["ref"], "Planilha1!$C$2:$C$4");
    EXPECT_EQ(chart(8)["grouping"], "clustered");
}

TEST(DeckPackage, NotesTablesAndLinks) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json d = read_deck(gerar_pptx_ruptura("Loja", awkward_result(), "VTEX"));
    ASSERT_TRUE(d["problems"].empty()) << d["problems"].dump();
    const json &slides = d["slides"];
    EXPECT_EQ(slides[0]["notes"], "Cliente: Loja");
    EXPECT_TRUE(slides[2]["notes"].is_string());
    // Points into `d`, which outlives it, so the table is not copied.
    const json *table = nullptr;
    for (const json &sh : slides[9]["shapes"])
        if (sh["kind"] == "table")
            table = &sh;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ((*table)["firstRow"], "0");
    EXPECT_EQ((*table)["bandRow"], "0");
    // 8.1, 1.8 and 2.23 in.
    EXPECT_EQ((*table)["columns"], json::array({7406640, 1645920, 2039112}));
    const json &rows = (*table)["rows"];
    // The header and four pages. Fatal, because the checks below index up to the last row.
    ASSERT_EQ(rows.size(), 5u);
    // the header: one line at 12 points in the tallest fallback font, with the cell's margins
    EXPECT_EQ(rows[0]["h"], ooxml::inches(0.44));
    // The page with 70 comes first although the fixture lists it second: rows go by falling
    // number.
    EXPECT_EQ(rows[1]["cells"][0]["link"], "https://loja.example.com");
    // an address with blanks and accents becomes a valid URI in the relationship
    EXPECT_EQ(rows[4]["cells"][0]["text"], "/página com espaço/p");
    // The cell shows the path as written, while the link is percent-encoded byte by byte in UTF-8:
    // "á" becomes %C3%A1 and a blank %20.
    EXPECT_EQ(rows[4]["cells"][0]["link"],
              "https://loja.example.com/p%C3%A1gina%20com%20espa%C3%A7o/p");
    EXPECT_EQ(rows[4]["cells"][1]["link"], nullptr);
    // 6350 EMU are half a point, in the slide's background colour, so the lines look like gaps
    // between cells.
    EXPECT_EQ(rows[1]["cells"][0]["borders"],
              json::parse(R"([["lnL", 6350, "11131D"], ["lnR", 6350, "11131D"],
                              ["lnT", 6350, "11131D"], ["lnB", 6350, "11131D"]])"));
    // the notes keep the address as the export wrote it
    EXPECT_NE(slides[9]["notes"].get<std::string>().find(
                  "\nhttps://loja.example.com/página com espaço/p"),
              std::string::npos);
    // control characters are dropped and broken UTF-8 replaced, nothing else lost
    const std::string product = slides[6]["notes"].get<std::string>();
    // Two blanks stay where \x01 stood between them, and U+FFFD (EF BF BD) replaces the lone \xC3
    // while its "(" is kept.
    EXPECT_NE(product.find("Nome com controle  e UTF-8 quebrado \xEF\xBF\xBD("), std::string::npos);
}

} // namespace
} // namespace morvelta::pptx
