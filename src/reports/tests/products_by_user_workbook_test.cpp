/*
 * Builds the products-by-user workbook from a few hand-made orders, reads the finished file back
 * as JSON and compares its five sheets with expected cells, fills, totals and print settings. One
 * shared fixture feeds the broad tests, so the same orders and details must agree with the
 * summary, product, gift, lost-order and fraud rows at once; two other tests bring their own small
 * or empty input. The clock is fixed, which keeps the generation stamp in the title constant. A
 * change to one fixture order can therefore shift rows, sums and filter ranges in several tests.
 */
#include "common/tests/support.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

// Six orders and their details, joined by order id. An order carries date, status, value in cents
// and a client name that is shown when the detail gives none; a detail carries identity, items,
// payment flags and fraud data. An order may lack a detail, as P4 does.
struct PurchasesFixture {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;

    PurchasesFixture() {
        // The list is not in date order. Newest first it runs P2, P1, P6, P5, P4, P3, and the
        // product, lost-order and fraud sheets are expected to follow that order. P1 is worth
        // zero, so it raises the approved count but not the approved revenue.
        orders = {
            order("P1", "2024-01-10T23:00:00Z", "invoiced", 0),
            order("P2", "2024-01-12T01:00:00Z", "invoiced", 6001),
            order("P3", "2024-01-05T10:00:00Z", "canceled", 5000),
            order("P4", "2024-01-06T10:00:00Z", "handling", 100, "Sem Cadastro"),
            order("P5", "2024-01-07T10:00:00Z", "canceled", 1234, "Outro Guest"),
            order("P6", "2024-01-08T10:00:00Z", "handling", 999),
        };
        // P1: approved, not captured; two equal gifts and another gift.
        details.insert_or_assign("P1", customer("u1", "ana@example.com",
                                                {item("g1", "Amostra", 1, 0, "Rosa", "G1"),
                                                 item("g1", "Amostra", 1, 0, "Rosa", "G1"),
                                                 item("g2", "Mini", 1, 0, "", "G2")},
                                                true, false, "Ana"));
        // P2: captured, not approved; the paid order after the gift.
        details.insert_or_assign("P2", customer("u1", "ana@example.com",
                                                {item("c1", "Creme", 2, 30.005, "", "C1")}, false,
                                                true, "Ana"));
        // P3: same e-mail, another customer id; gift and paid item in one order.
        LegacyDetail d3 =
            customer("u2", "ana@example.com",
                     {item("b1", "Brinde", 1, 0, "", "B1"), item("c1", "Creme", 1, 50, "", "C1")},
                     true, true, "Ana2");
        // A loss reason without is_fraude: P3 must appear among the lost orders and stay off the
        // fraud sheet.
        d3.motivo_perda = "Cancelado pelo cliente";
        details.insert_or_assign("P3", d3);
        // P4 has no detail; P5 has no customer identity, a gift, and is a fraud.
        LegacyDetail d5 = customer("", "", {item("g3", "Amostra", 1, 0, "", "G3")});
        // P5 is both cancelled and flagged, so this one order gives a row on the lost-order sheet
        // and another on the fraud sheet.
        d5.motivo_perda = "fraude";
        d5.is_fraude = true;
        d5.fraude_tipo = "palavra-chave";
        // No provider is set and the score is "0"; the fraud sheet is expected to show a dash for
        // both, while P6's "92" is printed as it is.
        d5.af_score = "0";
        details.insert_or_assign("P5", d5);
        // P6 is neither cancelled, approved nor captured. It belongs on the fraud sheet but not on
        // the lost-order sheet, which shows that a fraud flag alone does not make an order lost.
        LegacyDetail d6 = customer("u3", "gil@example.com", {item("n1", "Ajuste", 1, -5, "", "N1")},
                                   false, false, "Gil");
        d6.is_fraude = true;
        d6.fraude_tipo = "antifraude negado";
        d6.af_provider = "konduto";
        d6.af_score = "92";
        details.insert_or_assign("P6", d6);
    }
};

TEST(ProductsByUserWorkbook, SummaryAndProductLines) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    PurchasesFixture fx;
    json book = read_xlsx(build_products_by_user_excel("Loja", fx.orders, fx.details, "2024-01-01",
                                                       "2024-01-31", fixed_clock()));
    // Comparing whole vectors checks the order of the tabs as well as their names.
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"Resumo por Usuario", "Produtos por Usuario",
                                        "Brindes e Recompra", "Pedidos Perdidos",
                                        "Fraudes e Suspeitas"}));
    EXPECT_EQ(book["properties"]["title"], "Morvelta");

    const json &rs = sheet(book, "Resumo por Usuario");
    expect_title(rs,
                 "Loja  |  Resumo por Usuario  |  01/01/2024 a 31/01/2024  |  Gerado: 09/03/2024 "
                 "23:30  |  Morvelta | Quendral",
                 "A1:H1");
    expect_table(rs, 2,
                 {"User ID", "Email", "Nome", "Pedidos", "Transacoes Aprovadas",
                  "Transacoes Capturadas", "Receita Aprovada (R$)", "Receita Capturada (R$)"},
                 {40, 44, 26, 10, 18, 18, 18, 18}, "1A1A2E",
                 24.75); // "Transacoes Capturadas" takes two lines at 18
    // Captured revenue descending; equal revenues keep first-met order. The same e-mail with
    // another customer id is another row; orders without identity share one row.
    EXPECT_EQ(row_texts(rs, 3, 8), (std::vector<std::string>{"u1", "ana@example.com", "Ana", "2",
                                                             "1", "1", "0", "60.01"}));
    // P3 is cancelled, yet its 50 reais count: the sums follow the approved and captured flags,
    // not the order status.
    EXPECT_EQ(row_texts(rs, 4, 8), (std::vector<std::string>{"u2", "ana@example.com", "Ana2", "1",
                                                             "1", "1", "50", "50"}));
    // P4 and P5 share this row, and its name is that of P4, the first one met. Their 1.00 and
    // 12.34 reais add nothing because neither order is approved or captured.
    EXPECT_EQ(row_texts(rs, 5, 8),
              (std::vector<std::string>{"", "", "Sem Cadastro", "2", "0", "0", "0", "0"}));
    EXPECT_EQ(text(rs, "A6"), "u3");
    // Row parity picks the fill: odd rows are white and even rows are tinted.
    EXPECT_EQ(fill(rs, "A3"), "FFFFFF");
    EXPECT_EQ(fill(rs, "A4"), "F4F6F7");
    EXPECT_EQ(cell(rs, "A3")["h"], "left");
    EXPECT_EQ(cell(rs, "H3")["fmt"], "R$ #,##0.00");
    // The 4 under Nome counts user rows, the shared row without identity included, and the Pedidos
    // column stays empty. Approved revenue is 0 + 50 and captured revenue is 60.01 + 50 = 110.01.
    EXPECT_EQ(row_texts(rs, 7, 8),
              (std::vector<std::string>{"TOTAL", "", "4", "", "2", "2", "50", "110.01"}));
    EXPECT_EQ(cell(rs, "G7")["fmt"], "R$ #,##0.00");

    const json &pr = sheet(book, "Produtos por Usuario");
    expect_title(pr, "Loja  |  Produtos Comprados por Usuario  |  01/01/2024 a 31/01/2024",
                 "A1:M1");
    expect_table(pr, 2,
                 {"User ID", "Email", "Pedido ID", "Data (BRT)", "Produto", "Variacao",
                  "Referencia/SKU", "Qtd", "Preco Unit (R$)", "Valor Total (R$)", "Status",
                  "Aprovado", "Capturado"},
                 {40, 44, 18, 18, 42, 30, 18, 8, 16, 16, 16, 12, 12});
    std::vector<std::string> ids;
    for (int r = 3; r <= 10; ++r)
        ids.push_back(text(pr, ref(3, r)));
    // One line per item, newest order first: P2 gives one, P1 three, P6 one, P5 one and P3 two,
    // which fills rows 3 to 10. P4 has no items and so no line. The two identical gifts of P1 stay
    // separate lines.
    EXPECT_EQ(ids, (std::vector<std::string>{"P2", "P1", "P1", "P1", "P6", "P5", "P3", "P3"}));
    // 01:00 UTC on the 12th is 22:00 on the 11th in Brasilia. The unit price keeps its third
    // decimal, and 2 x 30.005 gives the 60.01 of the line total.
    EXPECT_EQ(
        row_texts(pr, 3, 13),
        (std::vector<std::string>{"u1", "ana@example.com", "P2", "11/01/2024 22:00", "Creme", "",
                                  "C1", "2", "30.005", "60.01", "Faturado", "Nao", "Sim"}));
    expect_row_fill(pr, 3, 13, "C8F7C5"); // captured
    // Row parity decides the fill only when the order is neither captured nor cancelled. P1 is
    // neither, so its lines on rows 4 and 5 simply alternate.
    expect_row_fill(pr, 4, 13, "F4F6F7");
    expect_row_fill(pr, 5, 13, "FFFFFF");
    expect_row_fill(pr, 8, 13, "FADBD8"); // cancelled, not captured
    expect_row_fill(pr, 9, 13, "C8F7C5"); // cancelled but captured: captured wins
    EXPECT_EQ(height(pr, 3), 13);
    EXPECT_EQ(pr["max_row"], 10); // no total row
}

TEST(ProductsByUserWorkbook, GiftsLostAndFraud) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    PurchasesFixture fx;
    json book = read_xlsx(build_products_by_user_excel("Loja", fx.orders, fx.details, "2024-01-01",
                                                       "2024-01-31", fixed_clock()));
    const json &gi = sheet(book, "Brindes e Recompra");
    // The two users are u1 and u2, and only u1 bought a paid item later. P5 also holds a gift, but
    // without an identity it is left out of the count.
    expect_title(gi,
                 "Loja  |  Brindes (itens R$0,00) x Recompra Fullsize  |  01/01/2024 a 31/01/2024  "
                 "|  2 usuarios com brinde  |  1 compraram fullsize depois",
                 "A1:K1");
    expect_legend(gi,
                  "Brinde = item do pedido com preco de venda R$ 0,00  |  Fullsize = pedido com "
                  "pelo menos 1 item pago, apos a data do brinde",
                  "A2:K2");
    expect_table(gi, 3,
                 {"User ID", "Email", "Nome", "Produto Brinde", "Variacao Brinde", "Pedido Brinde",
                  "Data Brinde", "Comprou Fullsize Depois", "Pedido Fullsize", "Data Fullsize",
                  "Valor Fullsize (R$)", "Dias ate Recompra"},
                 {40, 44, 26, 36, 28, 18, 18, 16, 18, 18, 16, 14}, "1A1A2E",
                 24.75); // "Comprou Fullsize Depois" takes two lines at 16
    // Names repeated, variations once; 23:00 on the 10th to 01:00 on the 12th is 1 whole day.
    EXPECT_EQ(row_texts(gi, 4, 12),
              (std::vector<std::string>{"u1", "ana@example.com", "Ana", "Amostra, Amostra, Mini",
                                        "Rosa", "P1", "10/01/2024 20:00", "Sim", "P2",
                                        "11/01/2024 22:00", "60.01", "1"}));
    // Green marks a gift that was followed by a paid order; the value in column K is that of the
    // later order, not of the gift order.
    expect_row_fill(gi, 4, 12, "C8F7C5");
    EXPECT_EQ(cell(gi, "K4")["fmt"], "R$ #,##0.00");
    // The gift order's own paid item never counts as the later purchase.
    EXPECT_EQ(row_texts(gi, 5, 12),
              (std::vector<std::string>{"u2", "ana@example.com", "Ana2", "Brinde", "", "P3",
                                        "05/01/2024 07:00", "Nao", "", "", "", ""}));
    // u1 has the same e-mail as u2 and bought on the 12th, after this gift of the 5th. The answer
    // is still Nao, so later purchases are matched by user id and not by e-mail.
    expect_row_fill(gi, 5, 12, "FFFFFF");
    EXPECT_EQ(gi["max_row"], 5); // no identity (P5) and a negative price (P6) give no row

    const json &lo = sheet(book, "Pedidos Perdidos");
    expect_title(lo,
                 "Loja  |  Pedidos Perdidos (Cancelados / Nao Aprovados)  |  01/01/2024 a "
                 "31/01/2024  |  2 pedidos",
                 "A1:H1");
    expect_table(lo, 2,
                 {"User ID", "Email", "Pedido ID", "Data (BRT)", "Cliente", "Valor (R$)", "Status",
                  "Motivo da Perda"},
                 {40, 44, 18, 18, 26, 16, 16, 44});
    // The value comes from the order's cents, 1234 giving 12.34; the only item of P5 costs zero.
    // The name falls back to the order's client name because the detail has none.
    EXPECT_EQ(row_texts(lo, 3, 8),
              (std::vector<std::string>{"", "", "P5", "07/01/2024 07:00", "Outro Guest", "12.34",
                                        "Cancelado", "fraude"}));
    // P3 was captured and is still listed, because it was cancelled. It is older than P5 and so
    // comes below it.
    EXPECT_EQ(text(lo, "C4"), "P3");
    // 12.34 + 50.00 = 62.34, and the 2 under Pedido ID counts the orders.
    EXPECT_EQ(row_texts(lo, 5, 8),
              (std::vector<std::string>{"TOTAL", "", "2", "", "", "62.34", "", ""}));

    const json &fr = sheet(book, "Fraudes e Suspeitas");
    expect_title(fr, "Loja  |  Fraudes e Suspeitas  |  01/01/2024 a 31/01/2024  |  2 ocorrencias",
                 "A1:J1");
    EXPECT_TRUE(merged(fr, "A2:J2"));
    EXPECT_EQ(text(fr, "A2"), "Pedidos identificados por: motivo de cancelamento com palavra-chave "
                              "de fraude OU antifraude com status negado/bloqueado");
    EXPECT_EQ(fill(fr, "A2"), "FFF3CD");
    EXPECT_EQ(cell(fr, "A2")["color"], "7B4900");
    expect_table(fr, 3,
                 {"ID Pedido", "Data (BRT)", "User ID", "Email", "Cliente", "Valor (R$)", "Status",
                  "Tipo de Fraude", "Provedor Antifraude", "Score"},
                 {24, 18, 40, 44, 26, 16, 16, 50, 18, 12}, "5C1010");
    EXPECT_EQ(
        row_texts(fr, 4, 10),
        (std::vector<std::string>{"P6", "08/01/2024 07:00", "u3", "gil@example.com", "Gil", "9.99",
                                  "Preparando", "antifraude negado", "konduto", "92"}));
    EXPECT_EQ(row_texts(fr, 5, 10),
              (std::vector<std::string>{"P5", "07/01/2024 07:00", "", "", "Outro Guest", "12.34",
                                        "Cancelado", "palavra-chave", "—", "—"}));
    expect_row_fill(fr, 4, 10, "FADBD8");
    expect_row_fill(fr, 5, 10, "FDECEA");
    // 9.99 + 12.34 = 22.33. The count sits in the fourth column here, not in the third as on the
    // lost-order sheet.
    EXPECT_EQ(row_texts(fr, 6, 10),
              (std::vector<std::string>{"TOTAL", "", "", "2", "", "22.33", "", "", "", ""}));
    // The total row takes this sheet's own header colour.
    EXPECT_EQ(fill(fr, "A6"), "5C1010");
}

// Revenues are summed in cents: 0.10 + 0.20 equals 0.30, so the customer met first stays first
// (summed as reais, 0.1 + 0.2 is above 0.3 and the later customer would jump ahead).
TEST(ProductsByUserWorkbook, EqualRevenuesInCentsKeepFirstMetOrder) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    std::vector<LegacyOrder> orders = {
        order("B1", "2024-01-02T10:00:00Z", "invoiced", 30),
        order("A1", "2024-01-03T10:00:00Z", "invoiced", 10),
        order("A2", "2024-01-04T10:00:00Z", "invoiced", 20),
    };
    LegacyDetails details;
    // The item lists are empty, so the revenue in the summary can come only from the order values,
    // and a customer without items still gets a row.
    details.insert_or_assign("B1", customer("ub", "b@example.com", {}, true, true, "Bia"));
    details.insert_or_assign("A1", customer("ua", "a@example.com", {}, true, true, "Ana"));
    details.insert_or_assign("A2", customer("ua", "a@example.com", {}, true, true, "Ana"));
    json book = read_xlsx(build_products_by_user_excel("Loja", orders, details, "2024-01-01",
                                                       "2024-01-31", fixed_clock()));
    const json &rs = sheet(book, "Resumo por Usuario");
    EXPECT_EQ(row_texts(rs, 3, 8), (std::vector<std::string>{"ub", "b@example.com", "Bia", "1", "1",
                                                             "1", "0.3", "0.3"}));
    EXPECT_EQ(row_texts(rs, 4, 8), (std::vector<std::string>{"ua", "a@example.com", "Ana", "2", "2",
                                                             "2", "0.3", "0.3"}));
    EXPECT_EQ(row_texts(rs, 5, 8),
              (std::vector<std::string>{"TOTAL", "", "2", "", "3", "3", "0.6", "0.6"}));
}

TEST(ProductsByUserWorkbook, NoOrders) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    json book = read_xlsx(
        build_products_by_user_excel("Loja", {}, {}, "2024-01-01", "2024-01-31", fixed_clock()));
    // ASSERT stops the test if a sheet is missing, since the checks below look sheets up by name.
    ASSERT_EQ(sheet_names(book).size(), 5u);
    EXPECT_EQ(row_texts(sheet(book, "Resumo por Usuario"), 3, 8),
              (std::vector<std::string>{"TOTAL", "", "0", "", "0", "0", "0", "0"}));
    // Products and gifts have no total row, so when empty they end at their header: row 2, or row
    // 3 where a legend row comes first. The lost-order and fraud sheets still write TOTAL right
    // under the header.
    EXPECT_EQ(sheet(book, "Produtos por Usuario")["max_row"], 2);
    EXPECT_EQ(sheet(book, "Brindes e Recompra")["max_row"], 3);
    EXPECT_EQ(text(sheet(book, "Pedidos Perdidos"), "A3"), "TOTAL");
    EXPECT_EQ(text(sheet(book, "Fraudes e Suspeitas"), "A4"), "TOTAL");
    EXPECT_EQ(sheet(book, "Fraudes e Suspeitas")["max_row"], 4);
}

TEST(ProductsByUserWorkbook, DataSheetsFilterTheirRowsAndPrintOnePageWide) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    PurchasesFixture fx;
    json book = read_xlsx(build_products_by_user_excel("Loja", fx.orders, fx.details, "2024-01-01",
                                                       "2024-01-31", fixed_clock()));
    // Four user rows fill rows 3 to 6, so the filter runs from the header on row 2 to row 6. A
    // total row inside the range would be sorted and hidden along with the data.
    expect_filter_and_print(sheet(book, "Resumo por Usuario"), "A2:H6", 2); // total row 7
    expect_filter_and_print(sheet(book, "Produtos por Usuario"), "A2:M10", 2);
    // The header sits on row 3, below the legend. With no total row, the range ends at the last
    // gift row.
    expect_filter_and_print(sheet(book, "Brindes e Recompra"), "A3:L5", 3);
    expect_filter_and_print(sheet(book, "Pedidos Perdidos"), "A2:H4", 2);    // total row 5
    expect_filter_and_print(sheet(book, "Fraudes e Suspeitas"), "A3:J5", 3); // total row 6
}

} // namespace
} // namespace morvelta::reports
