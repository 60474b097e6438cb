#include "common/errors.h"
#include "common/tests/support.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

struct MonitorFixture {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    std::vector<std::string> skus{" ABC-1 ", "abc-1", "", "XyZ"};
    std::vector<std::string> eans{"7891234567890"};

    MonitorFixture() {
        orders = {
            order("M1", "2024-03-01T10:00:00Z", "invoiced", 10000),
            order("M2", "2024-03-01T10:00:00Z", "invoiced", 3000), // same date: no repurchase
            order("M3", "2024-03-05T12:00:00Z", "invoiced", 5000),
            order("M4", "2024-03-02T10:00:00Z", "canceled", 3000, "Guest1"),
            order("M5", "2024-03-03T10:00:00Z", "handling", 2000, "Guest2"),
            order("M6", "2024-03-04T10:00:00Z", "handling", 1500, "Caio"),
        };
        details.insert_or_assign(
            "M1", customer("u1", "ana@example.com",
                           {item("ABC-1", "Creme", 2, 25.555, "50ml"),
                            item("ABC-1", "Creme", 1, 10), item("Z9", "Outro", 1, 5)},
                           true, true, "Ana"));
        details.insert_or_assign(
            "M2", customer("u1", "ana@example.com", {item("Z8", "Sabonete", 1, 30)}));
        details.insert_or_assign("M3", customer("u1", "ana@example.com",
                                                {item("S1", "Shampoo", 1, 50, "Azul", "R1"),
                                                 item("S1", "Shampoo", 1, 0, "", "R1")}));
        details.insert_or_assign("M4",
                                 customer("", "", {item("Q1", "Kit", 1, 30, "", "7891234567890")}));
        details.insert_or_assign("M5", customer("", "", {item("xyz", "Perfume", 1, 20)}));
        details.insert_or_assign(
            "M6", customer("u2", "caio@example.com", {item("ABC-1", "Creme", 1, 15)}));
    }
};

TEST(MonitorWorkbook, PurchasesSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    MonitorFixture fx;
    json book =
        read_xlsx(build_monitor_product_excel("Loja", fx.orders, fx.details, fx.skus, fx.eans,
                                              "2024-03-01", "2024-03-31", fixed_clock()));
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"Compras do Produto", "Recompra do Produto"}));
    EXPECT_EQ(book["properties"]["creator"], "Quendral");
    const json &sh = sheet(book, "Compras do Produto");
    expect_title(sh,
                 "Loja  |  Monitor: abc-1, xyz, 7891234567890  |  01/03/2024 a 31/03/2024  |  5 "
                 "compras  |  3 usuarios  |  09/03/2024 23:30  |  Morvelta | Quendral",
                 "A1:O1");
    expect_table(sh, 2,
                 {"User ID", "Email", "Nome", "Pedido ID", "Data (BRT)", "Produto", "Variacao",
                  "SKU ID", "Ref/EAN", "Qtd", "Preco Unit (R$)", "Valor Item (R$)",
                  "Valor Pedido (R$)", "Status", "Aprovado"},
                 {40, 44, 26, 22, 18, 42, 30, 12, 16, 7, 16, 16, 16, 14, 10});

    std::vector<std::string> ids;
    for (int r = 3; r <= 7; ++r)
        ids.push_back(text(sh, ref(4, r)));
    EXPECT_EQ(ids, (std::vector<std::string>{"M6", "M5", "M4", "M1", "M1"}));
    EXPECT_EQ(row_texts(sh, 6, 15),
              (std::vector<std::string>{"u1", "ana@example.com", "Ana", "M1", "01/03/2024 07:00",
                                        "Creme", "50ml", "ABC-1", "", "2", "25.555", "51.11", "100",
                                        "Faturado", "Sim"}));
    EXPECT_EQ(text(sh, "C4"), "Guest2"); // no nome_cliente: the order's name
    EXPECT_EQ(text(sh, "I5"), "7891234567890");
    EXPECT_EQ(text(sh, "O5"), "Nao");
    expect_row_fill(sh, 3, 15, "FFFFFF");
    expect_row_fill(sh, 4, 15, "F4F6F7");
    expect_row_fill(sh, 5, 15, "FADBD8"); // cancelled
    expect_row_fill(sh, 6, 15, "C8F7C5"); // captured
    for (const char *money : {"K6", "L6", "M6"})
        EXPECT_EQ(cell(sh, money)["fmt"], "R$ #,##0.00");
    EXPECT_EQ(height(sh, 3), 14);

    // Captured order value counts M1 once per matching line.
    EXPECT_EQ(row_texts(sh, 8, 15),
              (std::vector<std::string>{"TOTAL", "", "3", "", "", "", "", "", "", "6", "", "126.11",
                                        "200", "", ""}));
    EXPECT_EQ(cell(sh, "L8")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(sh, "M8")["fmt"], "R$ #,##0.00");
}

TEST(MonitorWorkbook, RepurchaseSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    MonitorFixture fx;
    json book =
        read_xlsx(build_monitor_product_excel("Loja", fx.orders, fx.details, fx.skus, fx.eans,
                                              "2024-03-01", "2024-03-31", fixed_clock()));
    const json &sh = sheet(book, "Recompra do Produto");
    expect_title(sh,
                 "Loja  |  Monitor: abc-1, xyz, 7891234567890  |  Recompra  |  01/03/2024 a "
                 "31/03/2024  |  3 usuarios  |  1 recompraram",
                 "A1:Q1");
    expect_legend(sh,
                  "Produto monitorado: abc-1, xyz, 7891234567890  |  Recompra = mesmo usuario "
                  "comprou novamente no periodo",
                  "A2:Q2");
    expect_table(sh, 3,
                 {"User ID", "Email", "Nome", "Produto", "Variacao", "SKU ID", "1a Compra (Pedido)",
                  "1a Compra (Data)", "Recomprou?", "Pedido Recompra", "Produto Recompra",
                  "Variacao Recompra", "SKU ID Recompra", "Ref/EAN Recompra", "Data Recompra",
                  "Valor Recompra (R$)", "Dias p/ Recompra"},
                 {40, 44, 26, 36, 26, 14, 22, 18, 12, 22, 36, 26, 14, 14, 18, 18, 14}, "1A1A2E",
                 24.75); // "Valor Recompra (R$)" takes two lines at 18

    // First purchase date descending: u2, the customers without identity (one row), u1.
    EXPECT_EQ(
        row_texts(sh, 4, 17),
        (std::vector<std::string>{"u2", "caio@example.com", "Caio", "Creme", "", "ABC-1", "M6",
                                  "04/03/2024 07:00", "Nao", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(row_texts(sh, 5, 9), (std::vector<std::string>{"", "", "Guest1", "Kit", "", "Q1",
                                                             "M4", "02/03/2024 07:00", "Nao"}));
    // The order on the same date text is skipped; the next product counts as repurchase.
    EXPECT_EQ(row_texts(sh, 6, 17),
              (std::vector<std::string>{"u1", "ana@example.com", "Ana", "Creme", "50ml", "ABC-1",
                                        "M1", "01/03/2024 07:00", "Sim", "M3", "Shampoo", "Azul",
                                        "S1", "R1", "05/03/2024 09:00", "50", "4"}));
    expect_row_fill(sh, 4, 17, "F4F6F7");
    expect_row_fill(sh, 5, 17, "FFFFFF");
    expect_row_fill(sh, 6, 17, "C8F7C5");
    EXPECT_EQ(cell(sh, "P6")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(sh["max_row"], 6); // no total row
}

TEST(MonitorWorkbook, EmptyFiltersMatchNothing) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    MonitorFixture fx;
    json book = read_xlsx(build_monitor_product_excel("Loja", fx.orders, fx.details, {" ", ""}, {},
                                                      "2024-03-01", "2024-03-31", fixed_clock()));
    const json &sh = sheet(book, "Compras do Produto");
    EXPECT_EQ(text(sh, "A1").substr(0, 25), "Loja  |  Monitor: Produto");
    EXPECT_EQ(row_texts(sh, 3, 13), (std::vector<std::string>{"TOTAL", "", "0", "", "", "", "", "",
                                                              "", "0", "", "0", "0"}));
    EXPECT_EQ(sh["max_row"], 3);
    const json &re = sheet(book, "Recompra do Produto");
    EXPECT_EQ(text(re, "A3"), "User ID");
    EXPECT_EQ(re["max_row"], 3);
    EXPECT_THROW(build_monitor_product_excel("Loja", fx.orders, fx.details, fx.skus, fx.eans,
                                             "2024-03-01", "31/03/2024"),
                 InvalidArgumentError);
}

TEST(MonitorWorkbook, DataSheetsFilterTheirRowsAndPrintOnePageWide) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    MonitorFixture fx;
    json book =
        read_xlsx(build_monitor_product_excel("Loja", fx.orders, fx.details, fx.skus, fx.eans,
                                              "2024-03-01", "2024-03-31", fixed_clock()));
    expect_filter_and_print(sheet(book, "Compras do Produto"), "A2:O7", 2); // total row 8
    expect_filter_and_print(sheet(book, "Recompra do Produto"), "A3:Q6", 3);
}

} // namespace
} // namespace morvelta::reports
