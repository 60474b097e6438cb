#include "common/errors.h"
#include "common/tests/support.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace morvelta::reports {
namespace {

using namespace testing;

LegacyStockItem stock_item(const std::string &sku, std::int64_t qtd, bool kit = false) {
    LegacyStockItem s;
    s.sku_id = sku;
    s.referencia = "REF-" + sku;
    s.nome = "Produto " + sku;
    s.categoria = "Cat";
    s.preco = 19.999;
    s.preco_de = 25;
    s.qtd = qtd;
    s.kit_unverified = kit;
    return s;
}

struct OrdersFixture {
    std::vector<LegacyOrder> orders;
    LegacyDetails utms;
    std::vector<LegacyStockItem> stock;

    OrdersFixture() {
        orders = {
            order("A1", "2024-03-05T10:00:00Z", "invoiced", 15050, "Ana"),
            order("A2", "2024-03-06T10:00:00Z", "canceled", 9999, "Bruno"),
            order("A3", "", "handling", 0, "Caio"),
            order("A1", "2024-03-05T10:00:00Z", "invoiced", 15050, "Ana de novo"),
            order("A4", "2024-03-07T10:00:00Z", "payment-pending", 12345, "Dora"),
            order("A5", "2024-03-04T10:00:00Z", "handling", 500, "Eva"),
            order("A6", "2024-03-03T10:00:00Z", "handling", 100, "Fabio"),
        };
        LegacyDetail d1;
        d1.s = "google";
        d1.m = "cpc";
        d1.c = "camp1";
        utms.insert_or_assign("A1", d1);
        LegacyDetail d2;
        d2.motivo_perda = "Pagamento recusado";
        d2.is_fraude = true;
        d2.sinais_count = 5;
        d2.email = "bruno@example.com";
        d2.fraude_tipo = "carding";
        d2.af_status = "denied";
        d2.af_score = "0";
        utms.insert_or_assign("A2", d2);
        LegacyDetail d4;
        d4.s = "chatgpt.com";
        d4.motivo_perda = "Nao aprovado";
        d4.is_fraude = true;
        d4.sinais_count = 3;
        utms.insert_or_assign("A4", d4);
        LegacyDetail d5;
        d5.is_fraude = true;
        d5.sinais_count = 3;
        utms.insert_or_assign("A5", d5);
        LegacyDetail d6;
        d6.is_fraude = true;
        d6.sinais_count = 2;
        d6.af_score = "87.5";
        d6.af_status = "approved";
        utms.insert_or_assign("A6", d6);
        stock = {stock_item("s1", 3), stock_item("s2", 0),       stock_item("s3", 99999),
                 stock_item("s4", 1), stock_item("s5", 1, true), stock_item("s6", -2),
                 stock_item("s7", 12)};
    }
};

TEST(OrdersWorkbook, SheetsTitlesAndProperties) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    OrdersFixture fx;
    json book = read_xlsx(build_excel("Loja Exemplo", fx.orders, fx.utms, fx.stock, "2024-03-01",
                                      "2024-03-31", "VTEX", fixed_clock()));
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"VTEX - Pedidos", "Pedidos Perdidos", "Fraudes e Suspeitas",
                                        "Estoque Completo"}));
    EXPECT_EQ(book["properties"]["creator"], "Quendral");
    EXPECT_EQ(book["properties"]["title"], "Morvelta");
    EXPECT_EQ(book["properties"]["subject"], "Gerado pelo sistema Morvelta");

    expect_title(sheet(book, "VTEX - Pedidos"),
                 "Loja Exemplo  |  Pedidos VTEX  |  01/03/2024 a 31/03/2024  |  Gerado: 09/03/2024 "
                 "23:30  |  Morvelta | Quendral",
                 "A1:L1");
    expect_title(sheet(book, "Pedidos Perdidos"),
                 "Loja Exemplo  |  Pedidos Perdidos (Cancelados / Nao Aprovados)  |  01/03/2024 a "
                 "31/03/2024  |  2 pedidos",
                 "A1:G1");
    expect_title(sheet(book, "Fraudes e Suspeitas"),
                 "Loja Exemplo  |  Fraudes e Suspeitas  |  01/03/2024 a 31/03/2024  |  4 "
                 "ocorrencias  |  Vermelho intenso = 3+ sinais",
                 "A1:J1");
    expect_title(sheet(book, "Estoque Completo"),
                 "Loja Exemplo  |  Estoque Completo  |  09/03/2024 23:30  |  3 com estoque  |  1 "
                 "sem estoque  |  1 kits nao verificados",
                 "A1:J1");
}

TEST(OrdersWorkbook, OrdersSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    OrdersFixture fx;
    json book = read_xlsx(build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01",
                                      "2024-03-31", "VTEX", fixed_clock()));
    const json &sh = sheet(book, "VTEX - Pedidos");
    expect_table(sh, 2,
                 {"ID Pedido", "Data (BRT)", "Cliente", "Itens", "Valor (R$)", "Pagamento",
                  "Status", "Canal", "UTM Source", "UTM Medium", "UTM Campaign", "Motivo Perda"},
                 {24, 18, 26, 7, 16, 18, 16, 22, 16, 14, 22, 32});

    // Creation date descending; equal dates keep list order; no date last.
    std::vector<std::string> ids;
    for (int r = 3; r <= 9; ++r)
        ids.push_back(text(sh, ref(1, r)));
    EXPECT_EQ(ids, (std::vector<std::string>{"A4", "A2", "A1", "A1", "A5", "A6", "A3"}));
    EXPECT_EQ(text(sh, "C5"), "Ana");
    EXPECT_EQ(text(sh, "C6"), "Ana de novo");

    // A4: pending, odd row -> banded white; AI Assistant channel colour in column 8 only.
    EXPECT_EQ(row_texts(sh, 3, 12),
              (std::vector<std::string>{"A4", "07/03/2024 07:00", "Dora", "2", "123.45", "Pix",
                                        "Pgto Pendente", "AI Assistant", "chatgpt.com", "", "",
                                        "Nao aprovado"}));
    EXPECT_EQ(fill(sh, "A3"), "FFFFFF");
    EXPECT_EQ(fill(sh, "H3"), "EAF8FF");
    // Cancelled row, invoiced rows, banded even row.
    EXPECT_EQ(fill(sh, "A4"), "FADBD8");
    EXPECT_EQ(fill(sh, "L4"), "FADBD8");
    EXPECT_EQ(fill(sh, "H4"), "EAF2FF"); // Direto
    EXPECT_EQ(fill(sh, "A5"), "C8F7C5");
    EXPECT_EQ(fill(sh, "H5"), "FFD5D5"); // Paid Search
    EXPECT_EQ(text(sh, "G5"), "Faturado");
    EXPECT_EQ(fill(sh, "A8"), "F4F6F7");
    EXPECT_EQ(fill(sh, "A9"), "FFFFFF");
    // The order without a detail: Direto, empty UTMs, date left as it came.
    EXPECT_EQ(row_texts(sh, 9, 12),
              (std::vector<std::string>{"A3", "", "Caio", "2", "0", "Pix", "Preparando", "Direto",
                                        "", "", "", ""}));

    json a = cell(sh, "A5");
    EXPECT_EQ(a["h"], "left");
    EXPECT_EQ(a["va"], "center");
    EXPECT_EQ(a["size"], 11.0); // data cells keep the workbook's default font
    EXPECT_FALSE(a["bold"]);
    EXPECT_EQ(cell(sh, "D5")["h"], "center");
    EXPECT_EQ(cell(sh, "L5")["h"], "left");
    EXPECT_EQ(cell(sh, "E5")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(height(sh, 5), 14);

    // Total row: A1 counted twice among invoiced orders and in revenue; distinct cancelled ids.
    EXPECT_EQ(row_texts(sh, 10, 6),
              (std::vector<std::string>{"TOTAL", "7", "2", "1", "301",
                                        "Faturados: 2  |  Cancelados: 1  |  Outros: 4"}));
    json total = cell(sh, "A10");
    EXPECT_EQ(total["fill"], "1A1A2E");
    EXPECT_TRUE(total["bold"]);
    EXPECT_EQ(cell(sh, "E10")["fmt"], "R$ #,##0.00");
    EXPECT_TRUE(merged(sh, "F10:L10"));
    json resumo = cell(sh, "F10");
    EXPECT_EQ(resumo["fill"], "0F1117");
    EXPECT_EQ(resumo["h"], "left");
    EXPECT_TRUE(resumo["bold"]);
    EXPECT_EQ(resumo["color"], "FFFFFF");
    EXPECT_EQ(sh["max_row"], 10);
}

TEST(OrdersWorkbook, LostAndFraudSheets) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    OrdersFixture fx;
    json book = read_xlsx(build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01",
                                      "2024-03-31", "VTEX", fixed_clock()));
    const json &lost = sheet(book, "Pedidos Perdidos");
    expect_table(
        lost, 2,
        {"ID Pedido", "Data (BRT)", "Cliente", "Valor (R$)", "Status", "Motivo da Perda", "Canal"},
        {24, 18, 26, 16, 16, 44, 22});
    EXPECT_EQ(row_texts(lost, 3, 7),
              (std::vector<std::string>{"A4", "07/03/2024 07:00", "Dora", "123.45", "Pgto Pendente",
                                        "Nao aprovado", "AI Assistant"}));
    EXPECT_EQ(text(lost, "A4"), "A2");
    EXPECT_EQ(fill(lost, "A3"), "FFFFFF");
    EXPECT_EQ(fill(lost, "G4"), "F4F6F7"); // banded even row, the channel has no colour here
    EXPECT_EQ(row_texts(lost, 5, 7),
              (std::vector<std::string>{"TOTAL", "2", "", "223.44", "", "", ""}));
    EXPECT_EQ(cell(lost, "D5")["fmt"], "R$ #,##0.00");

    const json &fr = sheet(book, "Fraudes e Suspeitas");
    expect_table(fr, 3,
                 {"ID Pedido", "Data (BRT)", "Cliente", "Email", "Valor (R$)", "Status", "Sinais",
                  "Detalhes da Fraude / Suspeita", "Status Antifraude", "Score"},
                 {24, 18, 26, 36, 16, 16, 8, 55, 16, 12}, "5C1010");
    EXPECT_TRUE(merged(fr, "A2:J2"));
    json legend = cell(fr, "A2");
    EXPECT_EQ(legend["v"], "Sinais: antifraudData, riskData, pagamentos negados, carding (3+ "
                           "tentativas), motivo de cancelamento, openTextField, statusTrack");
    EXPECT_EQ(legend["fill"], "FFF3CD");
    EXPECT_TRUE(legend["italic"]);
    EXPECT_EQ(legend["size"], 9.0);
    EXPECT_EQ(legend["color"], "7B4900");
    EXPECT_EQ(legend["h"], "left");

    // Signals descending; among equal counts the older first.
    std::vector<std::string> ids;
    for (int r = 4; r <= 7; ++r)
        ids.push_back(text(fr, ref(1, r)));
    EXPECT_EQ(ids, (std::vector<std::string>{"A2", "A5", "A4", "A6"}));
    EXPECT_EQ(row_texts(fr, 4, 10),
              (std::vector<std::string>{"A2", "06/03/2024 07:00", "Bruno", "bruno@example.com",
                                        "99.99", "Cancelado", "5", "carding", "DENIED", "—"}));
    EXPECT_EQ(fill(fr, "A4"), "FF9999");
    EXPECT_EQ(fill(fr, "J6"), "FF9999");
    json sinais = cell(fr, "G4");
    EXPECT_TRUE(sinais["bold"]);
    EXPECT_EQ(sinais["color"], "8B0000");
    // Two signals: banded reds by sheet row, no bold.
    EXPECT_EQ(fill(fr, "A7"), "FDECEA");
    EXPECT_FALSE(cell(fr, "G7")["bold"]);
    EXPECT_EQ(text(fr, "I7"), "APPROVED");
    EXPECT_EQ(text(fr, "J7"), "87.5");
    EXPECT_EQ(text(fr, "I5"), "—");
    EXPECT_EQ(height(fr, 4), 15);
    EXPECT_EQ(row_texts(fr, 8, 10),
              (std::vector<std::string>{"TOTAL", "", "", "4", "229.44", "", "", "", "", ""}));
    EXPECT_EQ(cell(fr, "A8")["fill"], "5C1010");
    EXPECT_EQ(cell(fr, "E8")["fmt"], "R$ #,##0.00");
}

TEST(OrdersWorkbook, StockSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    OrdersFixture fx;
    json book = read_xlsx(build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01",
                                      "2024-03-31", "Shopify", fixed_clock()));
    const json &st = sheet(book, "Estoque Completo");
    expect_table(st, 3,
                 {"#", "SKU ID", "Referencia", "Nome do Produto", "Variacao", "Categoria",
                  "Preco (R$)", "Preco De (R$)", "Qtd Real", "Status"},
                 // "Kit — estoque nao verificado" needs 22.71 of the Status column's 12
                 {6, 10, 18, 44, 26, 20, 16, 16, 14, 22.71});
    EXPECT_TRUE(merged(st, "A2:J2"));
    json legend = cell(st, "A2");
    EXPECT_EQ(legend["v"], "Numeros exatos via API do Shopify  |  CRITICO=1un  |  Alerta=2-5  |  "
                           "Baixo=6-10  |  OK=+10  |  Kits: estoque calculado pelos componentes");
    EXPECT_EQ(legend["fill"], "FFF9E6");
    EXPECT_EQ(legend["color"], "555555");
    EXPECT_TRUE(legend["italic"]);
    EXPECT_FALSE(legend["wrap"]);

    // Lowest positive stocks first, then the rest, then zero, then unverified kits.
    struct Row {
        const char *sku;
        const char *qtd;
        const char *fill;
        const char *status;
    } expected[] = {
        {"s4", "1", "FF5555", "CRITICO"},
        {"s1", "3", "FFAA44", "Alerta"},
        {"s7", "12", "C8F7C5", "OK"},
        {"s6", "-2", "FFAA44", "Alerta"},
        {"s3", "99999", "C8F7C5", "OK"},
        {"s2", "0", "EBEBEB", "Sem estoque"},
        {"s5", "1", "D6E4FF", "Kit — estoque nao verificado"},
    };
    int r = 4;
    for (const Row &e : expected) {
        EXPECT_EQ(text(st, ref(1, r)), std::to_string(r - 3));
        EXPECT_EQ(text(st, ref(2, r)), e.sku);
        EXPECT_EQ(text(st, ref(9, r)), e.qtd);
        EXPECT_EQ(text(st, ref(10, r)), e.status);
        for (int c = 1; c <= 10; ++c)
            EXPECT_EQ(fill(st, ref(c, r)), e.fill) << ref(c, r);
        EXPECT_EQ(height(st, r), 13);
        ++r;
    }
    EXPECT_EQ(st["max_row"], 10);        // no total row
    EXPECT_EQ(text(st, "G4"), "19.999"); // prices unrounded
    EXPECT_EQ(cell(st, "G4")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(st, "H4")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(st, "D4")["h"], "left");
    EXPECT_EQ(cell(st, "C4")["h"], "center");

    struct Font {
        const char *ref;
        bool bold;
        bool italic;
        const char *color;
    } fonts[] = {
        {"I4", true, false, "CC0000"},  {"J4", true, false, "CC0000"}, // quantity 1
        {"I5", true, false, "AA4400"},                                 // 3
        {"I6", true, false, "000000"},                                 // 12
        {"I7", false, false, "AA4400"},                                // negative
        {"I9", false, false, "999999"},                                // 0
        {"J10", false, true, "2255AA"},                                // unverified kit
    };
    for (const Font &f : fonts) {
        json c = cell(st, f.ref);
        EXPECT_EQ(c["bold"], f.bold) << f.ref;
        EXPECT_EQ(c["italic"], f.italic) << f.ref;
        EXPECT_EQ(c["color"], f.color) << f.ref;
        EXPECT_EQ(c["size"], 10.0) << f.ref;
    }
    // No font is set where the rules give none.
    EXPECT_EQ(cell(st, "J5")["size"], 11.0);
    EXPECT_EQ(cell(st, "I10")["size"], 11.0);
}

TEST(OrdersWorkbook, NoOrdersAndNoStock) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    json book =
        read_xlsx(build_excel("Loja", {}, {}, {}, "2024-03-01", "2024-03-31", "", fixed_clock()));
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"Loja - Pedidos", "Pedidos Perdidos", "Fraudes e Suspeitas",
                                        "Estoque Completo"}));
    const json &sh = sheet(book, "Loja - Pedidos");
    EXPECT_EQ(row_texts(sh, 3, 6),
              (std::vector<std::string>{"TOTAL", "0", "0", "0", "0",
                                        "Faturados: 0  |  Cancelados: 0  |  Outros: 0"}));
    EXPECT_EQ(row_texts(sheet(book, "Pedidos Perdidos"), 3, 4),
              (std::vector<std::string>{"TOTAL", "0", "", "0"}));
    EXPECT_EQ(row_texts(sheet(book, "Fraudes e Suspeitas"), 4, 5),
              (std::vector<std::string>{"TOTAL", "", "", "0", "0"}));
    const json &st = sheet(book, "Estoque Completo");
    EXPECT_EQ(text(st, "A1"),
              "Loja  |  Estoque Completo  |  09/03/2024 23:30  |  0 com estoque  |  "
              "0 sem estoque");
    EXPECT_EQ(text(st, "A2").substr(0, 31), "Numeros exatos via API do Loja ");
    EXPECT_EQ(text(st, "A3"), "#");
    EXPECT_EQ(st["max_row"], 3);
}

/// Points the temporary folder at a private one for the scope, so the count of leftover
/// files sees only this test's.
class PrivateTmp {
  public:
    PrivateTmp() {
        const char *old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        morvelta::test_support::set_env("TMPDIR", m_dir.path());
    }
    ~PrivateTmp() {
        if (m_had)
            morvelta::test_support::set_env("TMPDIR", m_old);
        else
            morvelta::test_support::unset_env("TMPDIR");
    }
    std::size_t files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(m_dir.path()))
            ++n;
        return n;
    }

  private:
    TempDir m_dir;
    std::string m_old;
    bool m_had = false;
};

TEST(OrdersWorkbook, FailuresThrowAndLeaveNothingBehind) {
    OrdersFixture fx;
    PrivateTmp tmp;
    EXPECT_THROW(
        build_excel("Loja", fx.orders, fx.utms, fx.stock, "01/03/2024", "2024-03-31", "VTEX"),
        InvalidArgumentError);
    EXPECT_THROW(
        build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01", "2024-02-30", "VTEX"),
        InvalidArgumentError);
    // A label that cannot name a sheet is refused by the writer, with its reason.
    try {
        build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01", "2024-03-31", "A/B");
        ADD_FAILURE() << "expected WorkbookError";
    } catch (const WorkbookError &e) {
        EXPECT_NE(std::string(e.what()).find("A/B - Pedidos"), std::string::npos) << e.what();
    }
    EXPECT_EQ(tmp.files(), 0u);
    // A finished build removes its file too.
    std::string bytes = build_excel("Loja", {}, {}, {}, "2024-03-01", "2024-03-31");
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    EXPECT_EQ(tmp.files(), 0u);
}

TEST(OrdersWorkbook, DataSheetsFilterTheirRowsAndPrintOnePageWide) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    OrdersFixture fx;
    json book = read_xlsx(build_excel("Loja", fx.orders, fx.utms, fx.stock, "2024-03-01",
                                      "2024-03-31", "VTEX", fixed_clock()));
    // The total rows (10, 5 and 8) stay out of the filters; the stock sheet has none.
    expect_filter_and_print(sheet(book, "VTEX - Pedidos"), "A2:L9", 2);
    expect_filter_and_print(sheet(book, "Pedidos Perdidos"), "A2:G4", 2);
    expect_filter_and_print(sheet(book, "Fraudes e Suspeitas"), "A3:J7", 3);
    expect_filter_and_print(sheet(book, "Estoque Completo"), "A3:J10", 3);

    json empty =
        read_xlsx(build_excel("Loja", {}, {}, {}, "2024-03-01", "2024-03-31", "", fixed_clock()));
    expect_filter_and_print(sheet(empty, "Loja - Pedidos"), "A2:L2", 2);
    expect_filter_and_print(sheet(empty, "Estoque Completo"), "A3:J3", 3);
}

} // namespace
} // namespace morvelta::reports
