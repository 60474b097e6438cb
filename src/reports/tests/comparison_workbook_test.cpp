/*
 * Builds comparison workbooks from small hand-made periods, reads them back as JSON and checks
 * texts, fills, formats and sizes cell by cell. The two fixture builders feed the first test,
 * whose expected figures are all worked out from their amounts; the other tests build their own
 * orders to reach zero bases, rounding and filtering. The sheet under test has a title, five
 * summary rows (3 to 7), an empty row 8 and a channel table with headings in row 9. Changing a
 * fixture amount or id therefore shifts expected texts, percentages, fills and possibly the
 * channel order.
 */
#include "common/tests/support.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

LegacyDetail utm(std::string s, std::string m) {
    LegacyDetail d;
    d.s = std::move(s);
    d.m = std::move(m);
    return d;
}

// Amounts are in cents. Only the invoiced orders count as revenue: 10000 + 5000 gives 150.00 and a
// ticket of 150 / 2 = 75. The cancelled and handling orders count only as orders. Details are
// matched by order id, so a1 and a5 get channels of their own.
ComparisonPeriod period_a() {
    ComparisonPeriod p;
    p.orders = {order("a1", "", "invoiced", 10000), order("a2", "", "invoiced", 5000),
                order("a3", "", "canceled", 700), order("a4", "", "canceled", 800),
                order("a5", "", "handling", 900)};
    p.utms.insert_or_assign("a1", utm("google", "cpc"));
    p.utms.insert_or_assign("a5", utm("facebook", "social"));
    return p; // a2..a4 have no detail: Direto
}

// Revenue is 200.00 + 123.45 = 323.45 and the ticket 161.725, read back as 161.72. Mixed case and
// the leading blank in b1 must still land in the same channel as a1, and b2's empty pair must
// count as Direto, just like an order without a detail.
ComparisonPeriod period_b() {
    ComparisonPeriod p;
    p.orders = {order("b1", "", "invoiced", 20000), order("b2", "", "invoiced", 12345),
                order("b3", "", "canceled", 100), order("b4", "", "canceled", 100),
                order("b5", "", "canceled", 100)};
    p.utms.insert_or_assign("b1", utm("Google", " CPC"));
    p.utms.insert_or_assign("b2", utm("", ""));
    return p;
}

TEST(ComparisonWorkbook, FiguresChannelsAndChanges) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // The period labels go in as finished text and reappear unchanged in the title and the
    // headings. The fixed clock pins the time stamp in the title.
    json book = read_xlsx(build_comparison_excel(
        "Loja", period_a(), period_b(), "01/02 a 28/02/2025", "01/03 a 31/03/2025", fixed_clock()));
    EXPECT_EQ(sheet_names(book), std::vector<std::string>{"Comparativo"});
    EXPECT_EQ(book["properties"]["subject"], "Gerado pelo sistema Morvelta");
    const json &sh = sheet(book, "Comparativo");
    expect_title(sh,
                 "Loja  |  Comparativo  |  01/02 a 28/02/2025  x  01/03 a 31/03/2025  |  "
                 "09/03/2024 23:30  |  Morvelta | Quendral",
                 "A1:J1");
    EXPECT_TRUE(sh["freeze"].is_null());
    const double widths[] = {28, 11, 11, 16, 11, 11, 16, 13, 13, 13};
    for (int c = 1; c <= 10; ++c)
        EXPECT_NEAR(width(sh, col_letter(c)), widths[c - 1], 0.02);

    EXPECT_EQ(row_texts(sh, 2, 4), (std::vector<std::string>{"Metrica", "01/02 a 28/02/2025",
                                                             "01/03 a 31/03/2025", "Variacao"}));
    EXPECT_EQ(height(sh, 2), 28);
    EXPECT_EQ(fill(sh, "J2"), "1A1A2E"); // the empty header cells are styled too

    // The change is (B - A) / A, for instance (323.45 - 150) / 150 = 115.6%. The sign in front
    // tells the direction, and an unchanged figure gets "=" and the green fill.
    struct Row {
        int row;
        std::vector<std::string> texts;
        const char *change_fill;
        bool money;
    } rows[] = {
        {3, {"Pedidos Totais", "5", "5", "=  +0,0%"}, "C8F7C5", false},
        {4, {"Pedidos Faturados", "2", "2", "=  +0,0%"}, "C8F7C5", false},
        {5, {"Cancelados", "2", "3", "+  +50,0%"}, "FADBD8", false}, // less is better
        {6, {"Receita Fat. (R$)", "150", "323.45", "+  +115,6%"}, "C8F7C5", true},
        {7, {"Ticket Medio (R$)", "75", "161.72", "+  +115,6%"}, "C8F7C5", true},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(row_texts(sh, r.row, 4), r.texts) << r.row;
        // The change spans D to J, so the summary fills the full width of the ten-column channel
        // table below it.
        EXPECT_TRUE(merged(sh, "D" + std::to_string(r.row) + ":J" + std::to_string(r.row)));
        json chg = cell(sh, ref(4, r.row));
        EXPECT_EQ(chg["fill"], r.change_fill) << r.row;
        EXPECT_TRUE(chg["bold"]);
        EXPECT_EQ(chg["h"], "center");
        EXPECT_EQ(cell(sh, ref(2, r.row))["fmt"], r.money ? "R$ #,##0.00" : "General") << r.row;
        EXPECT_EQ(fill(sh, ref(2, r.row)), "F4F6F7");
        EXPECT_EQ(height(sh, r.row), 22);
    }
    json label = cell(sh, "A3");
    EXPECT_EQ(label["fill"], "EAF2FF");
    EXPECT_TRUE(label["bold"]);
    EXPECT_EQ(label["h"], "left");

    EXPECT_EQ(sh["cells"].count("A8"), 0u); // row 8 stays empty
    EXPECT_EQ(row_texts(sh, 9, 10),
              (std::vector<std::string>{"Canal", "Ped 01/02 a 28/02/2025", "Can 01/02 a 28/02/2025",
                                        "Rec 01/02 a 28/02/2025", "Ped 01/03 a 31/03/2025",
                                        "Can 01/03 a 31/03/2025", "Rec 01/03 a 31/03/2025",
                                        "D. Pedidos", "D. Cancel.", "D. Receita"}));
    EXPECT_EQ(fill(sh, "A9"), "1A1D2E");
    EXPECT_EQ(height(sh, 9), 28);

    // By B's revenue descending; the channel only in A shows B zeros and sorts last.
    EXPECT_EQ(row_texts(sh, 10, 10),
              (std::vector<std::string>{"Paid Search", "1", "0", "100", "1", "0", "200", "=  +0,0%",
                                        "=  N/A", "+  +100,0%"}));
    // Direto holds a2 to a4 against b2 to b5: orders 3 to 4 are +33,3%, cancellations 2 to 3
    // +50,0%, and revenue 50 to 123.45 is 73.45 / 50 = +146,9%.
    EXPECT_EQ(row_texts(sh, 11, 10),
              (std::vector<std::string>{"Direto", "3", "2", "50", "4", "3", "123.45", "+  +33,3%",
                                        "+  +50,0%", "+  +146,9%"}));
    // The only order here is a5, which is in handling, so its 9.00 is not revenue. Falling from 1
    // to 0 is -100,0%, while 0 against 0 has no percentage and shows "=  N/A".
    EXPECT_EQ(row_texts(sh, 12, 10),
              (std::vector<std::string>{"Organic Social", "1", "0", "0", "0", "0", "0",
                                        "-  -100,0%", "=  N/A", "=  N/A"}));
    EXPECT_EQ(sh["max_row"], 12);
    // The row's own fill stops at G, because H to J are coloured by their change.
    for (int c = 1; c <= 7; ++c)
        EXPECT_EQ(fill(sh, ref(c, 11)), "EAF2FF");
    EXPECT_EQ(fill(sh, "A12"), "FFF8E1");
    EXPECT_TRUE(cell(sh, "A11")["bold"]);
    EXPECT_EQ(cell(sh, "A11")["h"], "left");
    EXPECT_EQ(cell(sh, "B11")["h"], "center");
    EXPECT_EQ(cell(sh, "D11")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(sh, "G11")["fmt"], "R$ #,##0.00");
    // More orders are green but more cancellations red; in row 12 the lost order is red and the
    // unchanged zero cancellations green.
    EXPECT_EQ(fill(sh, "H11"), "C8F7C5");
    EXPECT_EQ(fill(sh, "I11"), "FADBD8");
    EXPECT_EQ(fill(sh, "H12"), "FADBD8");
    EXPECT_EQ(fill(sh, "I12"), "C8F7C5");
    EXPECT_TRUE(cell(sh, "H12")["bold"]);
    EXPECT_EQ(height(sh, 10), 18);
}

TEST(ComparisonWorkbook, NoBaseAndNoInvoicedOrders) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    ComparisonPeriod four_cancelled, two_cancelled, empty;
    for (int i = 0; i < 4; ++i)
        four_cancelled.orders.push_back(order("c" + std::to_string(i), "", "canceled", 100));
    two_cancelled.orders = {order("d1", "", "canceled", 100), order("d2", "", "canceled", 100),
                            order("d3", "", "handling", 100), order("d4", "", "handling", 100),
                            order("d5", "", "handling", 100)};
    // Results come back in the order of the inputs: books[0] has a base of four cancelled orders,
    // books[1] an empty first period.
    auto books = read_xlsx({
        build_comparison_excel("Loja", four_cancelled, two_cancelled, "A", "B", fixed_clock()),
        build_comparison_excel("Loja", empty, two_cancelled, "A", "B", fixed_clock()),
    });
    const json &sh = sheet(books[0], "Comparativo");
    EXPECT_EQ(row_texts(sh, 5, 4), (std::vector<std::string>{"Cancelados", "4", "2", "-  -50,0%"}));
    EXPECT_EQ(fill(sh, "D5"), "C8F7C5");
    // Without invoiced orders revenue and ticket are the whole number 0, without money format.
    for (int r : {6, 7}) {
        EXPECT_EQ(text(sh, ref(2, r)), "0");
        EXPECT_EQ(text(sh, ref(4, r)), "=  N/A");
        EXPECT_EQ(fill(sh, ref(4, r)), "C8F7C5");
        EXPECT_EQ(cell(sh, ref(2, r))["fmt"], "General");
        EXPECT_EQ(cell(sh, ref(3, r))["fmt"], "General");
    }
    const json &from_zero = sheet(books[1], "Comparativo");
    // Growth from zero keeps its plus sign and green fill but has no percentage, since there is
    // nothing to divide by.
    EXPECT_EQ(row_texts(from_zero, 3, 4),
              (std::vector<std::string>{"Pedidos Totais", "0", "5", "+  N/A"}));
    EXPECT_EQ(fill(from_zero, "D3"), "C8F7C5");
    EXPECT_EQ(text(from_zero, "A10"), "Direto");
}

TEST(ComparisonWorkbook, ChangesUseTheUnroundedFigures) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // Tickets of 10.0033... and 10.00 both show 10 but B is lower: a minus and red. Period A's
    // channel revenue of 30.01 against B's 10.00 is measured the same way.
    ComparisonPeriod a, b;
    a.orders = {order("a1", "", "invoiced", 1000), order("a2", "", "invoiced", 1000),
                order("a3", "", "invoiced", 1001)};
    b.orders = {order("b1", "", "invoiced", 1000)};
    json book = read_xlsx(build_comparison_excel("Loja", a, b, "A", "B", fixed_clock()));
    const json &sh = sheet(book, "Comparativo");
    // The change is (10 - 10.0033) / 10.0033 = -0.033%, which prints as 0,0 yet keeps its minus.
    // Equal figures would show "=  +0,0%".
    EXPECT_EQ(row_texts(sh, 7, 4),
              (std::vector<std::string>{"Ticket Medio (R$)", "10", "10", "-  -0,0%"}));
    EXPECT_EQ(fill(sh, "D7"), "FADBD8");
    EXPECT_EQ(row_texts(sh, 10, 10),
              (std::vector<std::string>{"Direto", "3", "0", "30.01", "1", "0", "10", "-  -66,7%",
                                        "=  N/A", "-  -66,7%"}));
    EXPECT_EQ(fill(sh, "J10"), "FADBD8");
}

TEST(ComparisonWorkbook, TheComparisonIsNoDataTable) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // Side-by-side figures, not rows to filter: the sheet keeps the default page set-up.
    ComparisonPeriod a, b;
    // Period B stays empty, so the workbook must also build without any second-period orders.
    a.orders = {order("a1", "", "invoiced", 100)};
    json book = read_xlsx(build_comparison_excel("Loja", a, b, "A", "B", fixed_clock()));
    expect_no_filter(sheet(book, "Comparativo"));
}

} // namespace
} // namespace morvelta::reports
