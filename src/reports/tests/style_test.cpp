/*
 * Exercises the styling layer that report sheets are written through: workbook, sheet, title and
 * section helpers, tables and the row writer. Three tests write a small workbook, finish it and
 * check the values and styles read back from the result; the last two expect WorkbookError
 * instead. Cells written through a table row take the alignment and number format of their column,
 * and a call may override part of that style.
 */
#include "common/tests/support.h"
#include "domain/estoque.h"
#include "reports/style.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

TEST(StyleKit, SummaryHelpersAndFormatCache) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    Workbook book;
    _selar_autoria(book);
    Sheet sh = book.add_sheet("Resumo");
    _titulo(sh, "Resumo da ruptura", 4, 12);
    // _secao returns the row below itself, so 2 gives 3, and _linha_kv does the same. Passing row
    // along puts the two pairs on rows 3 and 4 and leaves it at 5.
    int row = _secao(sh, 2, "Impacto", 4);
    EXPECT_EQ(row, 3);
    row = _linha_kv(sh, row, "Pedidos perdidos", std::int64_t{12});
    row = _linha_kv(sh, row, "Receita perdida", 1234.5, MONEY_FORMAT, true);
    EXPECT_EQ(row, 5);
    // With the header on row 6 the data starts on row 7. The final true gives Preco the money
    // format.
    Table t(sh, {{"SKU", 10}, {"Nome", 30, HAlign::esquerda}, {"Preco", 12, HAlign::centro, true}},
            6);
    // Many rows, two fills: the formats are made once per distinct style.
    for (int r = t.first_data_row(); r < t.first_data_row() + 200; ++r) {
        // The formats are indexed from 0 while sheet columns count from 1. Two fills times three
        // columns make six formats for all 200 rows.
        const auto &f = t.row_formats(cor_faixa(r));
        sh.write(r, 1, std::string("sku"), f[0]);
        sh.write(r, 2, std::string("nome"), f[1]);
        sh.write(r, 3, 9.9, f[2]);
    }
    json b = read_xlsx(book.finish());
    const json &s = sheet(b, "Resumo");
    // One format per written cell would mean 600 from the loop alone. The limit leaves room for
    // the six table formats and those of the title, section, labels and header.
    EXPECT_LT(b["cell_formats"].get<int>(), 16);

    json title = cell(s, "A1");
    EXPECT_EQ(title["size"], 12.0);
    EXPECT_TRUE(merged(s, "A1:D1"));
    EXPECT_FALSE(s["gridlines"]);

    json sec = cell(s, "A2");
    EXPECT_EQ(sec["v"], "Impacto");
    EXPECT_EQ(sec["fill"], "2A2D45");
    EXPECT_EQ(sec["size"], 11.0);
    EXPECT_TRUE(sec["bold"]);
    EXPECT_EQ(sec["h"], "left");
    EXPECT_TRUE(merged(s, "A2:D2"));
    EXPECT_EQ(height(s, 2), 24);

    json label = cell(s, "A3"), plain = cell(s, "B3"), high = cell(s, "B4");
    EXPECT_EQ(label["color"], "333333");
    EXPECT_EQ(label["size"], 10.0);
    EXPECT_EQ(label["fill"], "F7F8FA");
    // This pair was written with no number format and no highlight, so it shows the defaults; the
    // pair on row 4 passed both.
    EXPECT_EQ(plain["v"], 12);
    EXPECT_FALSE(plain["bold"]);
    EXPECT_EQ(plain["color"], "0F1117");
    EXPECT_EQ(plain["size"], 11.0);
    EXPECT_EQ(plain["fmt"], "General");
    EXPECT_TRUE(high["bold"]);
    EXPECT_EQ(high["color"], "8B0000");
    EXPECT_EQ(high["fmt"], "R$ #,##0.00");
    EXPECT_EQ(height(s, 4), 18);

    EXPECT_EQ(s["freeze"], "A7");
    EXPECT_EQ(fill(s, "A8"), "F4F6F7");
    EXPECT_EQ(fill(s, "A7"), "FFFFFF");
    EXPECT_EQ(cell(s, "C7")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(s, "B7")["h"], "left");
    // Rows written straight through the sheet are filtered too.
    expect_filter_and_print(s, "A6:C206", 6);
}

TEST(StyleKit, RowsInAnyOrderWithoutConstantMemory) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // With false the book accepts rows in any order: row 5 goes in first, then row 2, then row 1.
    Workbook book(false);
    Sheet sh = book.add_sheet("Livre");
    sh.write(5, 1, std::string("depois"));
    sh.write(2, 1, std::string("antes"));
    // The last argument lists the columns, counted from 1, that take the money format, so 10.5 in
    // column 2 gets it. 30 is the row height.
    _hdr(sh, 1, {std::string("TOTAL"), 10.5}, "1A2A45", 30, {2});
    json b = read_xlsx(book.finish());
    const json &s = sheet(b, "Livre");
    EXPECT_EQ(text(s, "A2"), "antes");
    EXPECT_EQ(text(s, "A5"), "depois");
    EXPECT_EQ(fill(s, "A1"), "1A2A45");
    EXPECT_EQ(cell(s, "B1")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(height(s, 1), 30);
    EXPECT_NE(b["properties"]["creator"], "Quendral"); // sealed only when a builder asks
}

TEST(StyleKit, RowWriterKeepsEachValueUnderItsColumnFormat) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    Workbook book;
    Sheet sh = book.add_sheet("Linhas");
    Table t(sh,
            {{"Nome", 20, HAlign::esquerda},
             {"Preco", 12, HAlign::centro, true},
             {"Qtd", 8},
             {"Obs", 10, HAlign::direita}},
            1);
    // The first two values use their column's format. The third call changes the font but keeps
    // the row's fill, and the fourth changes the fill but keeps the column's alignment.
    t.row(2, cor_faixa(2), 15)
        .cell("caneta")
        .cell(2.5)
        .cell(std::int64_t{3}, _fn(true, COR_DESTAQUE))
        .cell(std::string("kit"), domain::COR_KIT);
    RowWriter w = t.row(3, cor_faixa(3), 13);
    EXPECT_EQ(w.column(), 1);
    // column() gives the next column to be written: the empty cell moves it from 1 to 2 and
    // blank(2) moves it on to 4.
    w.cell(Cell{}).blank(2);
    EXPECT_EQ(w.column(), 4);
    w.cell(std::string());
    json b = read_xlsx(book.finish());
    const json &s = sheet(b, "Linhas");

    EXPECT_EQ(height(s, 2), 15);
    EXPECT_EQ(height(s, 3), 13);
    json nome = cell(s, "A2"), preco = cell(s, "B2"), qtd = cell(s, "C2"), obs = cell(s, "D2");
    EXPECT_EQ(nome["v"], "caneta");
    EXPECT_EQ(nome["h"], "left");
    EXPECT_EQ(nome["fill"], "F4F6F7");
    EXPECT_EQ(preco["v"], 2.5);
    EXPECT_EQ(preco["fmt"], "R$ #,##0.00");
    EXPECT_EQ(qtd["v"], 3);
    EXPECT_TRUE(qtd["bold"]);
    EXPECT_EQ(qtd["color"], "8B0000");
    EXPECT_EQ(qtd["fill"], "F4F6F7");
    EXPECT_EQ(obs["v"], "kit");
    EXPECT_EQ(obs["fill"], "D6E4FF"); // its own fill, its column's alignment
    EXPECT_EQ(obs["h"], "right");
    // Empty values still show the row's fill and the column's format.
    for (const char *r : {"A3", "B3", "C3", "D3"}) {
        EXPECT_FALSE(cell(s, r).contains("v")) << r;
        EXPECT_EQ(fill(s, r), "FFFFFF") << r;
    }
    EXPECT_EQ(cell(s, "B3")["fmt"], "R$ #,##0.00");
}

TEST(StyleKit, RowWriterRefusesMoreValuesThanColumns) {
    Workbook book;
    Sheet sh = book.add_sheet("Curta");
    Table t(sh, {{"A", 10}, {"B", 10}}, 1);
    // Two values fill the row and the third has no column to go to. Nothing is read back in this
    // test, so it needs no skip macro.
    EXPECT_THROW(t.row(2, COR_BRANCO, 13).cell("a").cell("b").cell("c"), WorkbookError);
    EXPECT_THROW(t.row(3, COR_BRANCO, 13).blank(3), WorkbookError);
}

TEST(StyleKit, WriterFailuresThrow) {
    Workbook book;
    // Excel does not allow a colon in a sheet name.
    EXPECT_THROW(book.add_sheet("a:b"), WorkbookError);
    Sheet sh = book.add_sheet("Ok");
    EXPECT_THROW(sh.write(1, 1, std::string(40000, 'x')), WorkbookError); // over the cell limit
    // Five digits, where the colours used in these tests have six.
    EXPECT_THROW(sh.format({_fl("12345")}), WorkbookError);
    // This call must succeed, so the refused calls above leave the book usable. Only a second
    // finish throws.
    book.finish();
    EXPECT_THROW(book.finish(), WorkbookError);
}

} // namespace
} // namespace morvelta::reports
