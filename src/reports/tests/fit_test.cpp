// Every workbook the order reports write, built from a big fixture (long names with accents,
// millions of reais, many rows, status words outside the vocabulary), read back with an
// independent reader: no cell may show "###" or a text cut by its column or its row.

#include "common/tests/support.h"
#include "fit_check.h"
#include "reports/fit.h"
#include "reports/order_reports.h"
#include "test_helpers.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace morvelta::reports::testing {
namespace {

// ---- The rule itself, on hand-worked figures --------------------------------------------------

TEST(FitRule, ShowsNumbersAsABrazilianSpreadsheetDoes) {
    const struct {
        Cell value;
        std::string format, shown;
    } cases[] = {
        {130479.1, "R$ #,##0.00", "R$ 130.479,10"},
        {-5.0, "R$ #,##0.00", "-R$ 5,00"},
        {0.101, "0.0%", "10,1%"},
        {12.5, "0.0\"%\"", "12,5%"},
        {0.4567, "0.00%", "45,67%"},
        {std::int64_t{13734}, "", "13734"},
        {std::int64_t{13734}, "#,##0", "13.734"},
        {3.25, "General", "3,25"},
        {1.0 / 3.0, "", "0,333333333"},
        {123456789012.0, "", "1,23457E+11"},
        {std::string("Sem estoque"), "0.0%", "Sem estoque"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(texto_exibido(c.value, c.format), c.shown) << c.format;
}

TEST(FitRule, MeasuresInCalibriAndGrowsRowsByLines) {
    // 130479,10 under the money format at the comparison's width of 11 shows "###" in Excel
    // (82 px of rounded advances in 77 px) and in LibreOffice (85.5 px of exact advances).
    // Each character counts the larger of the two: 86.2 px, which 12.43 characters hold.
    const double px = largura_px("R$ 130.479,10", {});
    EXPECT_GT(px, px_coluna(11));
    EXPECT_NEAR(px, 86.22, 0.01);
    EXPECT_DOUBLE_EQ(largura_para(px), 12.43);
    EXPECT_LE(px, px_coluna(largura_para(px)));
    EXPECT_GT(px, px_coluna(largura_para(px) - 0.15));
    // bold is wider, and a larger size wider still
    EXPECT_GT(largura_px("Situacao de Estoque", {11, true}), largura_px("Situacao de Estoque", {}));
    EXPECT_GT(largura_px("Ação", {13}), largura_px("Ação", {11}));
    // two columns merged hold the padding between them too
    EXPECT_EQ(px_colunas({10, 10}), px_coluna(10) * 2 + 5);

    // lines: breaks at blanks, a long word between characters, a line break starts a line
    EXPECT_EQ(linhas("curto", {}, 100), 1);
    EXPECT_EQ(linhas("uma frase que nao cabe numa linha so", {}, 100), 3);
    EXPECT_EQ(linhas(std::string(56, 'a'), {}, 100), 4); // 14 of 7.03 px a line
    EXPECT_EQ(linhas("a\nb\nc", {}, 100), 3);
    // heights: Calibri 10 takes 17 px a line, Calibri 11 takes 18; one pixel of leading spare
    EXPECT_DOUBLE_EQ(altura_para(1, {11}), 12.75);
    EXPECT_DOUBLE_EQ(altura_para(2, {10, true}), 24.75);
    EXPECT_DOUBLE_EQ(altura_para(5, {10}), 63);
}

TEST(FitRule, ColumnsAndRowsGrowButNeverShrink) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    Workbook book;
    Sheet sh = book.add_sheet("A");
    W(sh, {11, 30, 20});
    lxw_format *money = sh.format({std::nullopt, std::nullopt, std::nullopt, "R$ #,##0.00"});
    lxw_format *wrap = sh.format(
        {std::nullopt, _fn(false, COR_PRETO, 10), _al(HAlign::esquerda, VAlign::topo, true), {}});
    sh.height(1, 13);
    sh.write(1, 1, 130479.1, money);
    sh.write(1, 2, std::string("curto"), nullptr);
    sh.height(2, 44);
    sh.merge(2, 1, 3, std::string(600, 'x'), wrap); // about ten lines over the three columns
    sh.write(3, 3, std::string(800, 'y'), nullptr); // wider than any column grows: it wraps
    const json dump = read_xlsx(book.finish());
    const json &s = dump["sheets"][0];
    EXPECT_NEAR(width(s, "A"), 12.43, 0.02);
    EXPECT_NEAR(width(s, "B"), 30, 0.02); // never narrower than set
    EXPECT_NEAR(width(s, "C"), 20, 0.02); // the wrapped text asks for lines, not width
    EXPECT_EQ(height(s, 1), 13);
    EXPECT_GT(height(s, 2), 44);
    EXPECT_TRUE(cell(s, "C3")["wrap"]);
    EXPECT_GT(height(s, 3), 15);
    EXPECT_EQ(cut_texts(dump), std::vector<std::string>{});
}

TEST(FitRule, TheCheckFindsACutText) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // A sheet written past the kit keeps its cut cells: the check must name each one.
    Workbook book;
    Sheet sh = book.add_sheet("Cortada");
    worksheet_set_column(sh.raw(), 0, 0, 11, nullptr);
    lxw_format *money = workbook_add_format(book.raw());
    format_set_num_format(money, "R$ #,##0.00");
    worksheet_write_number(sh.raw(), 0, 0, 130479.1, money);
    lxw_format *wrap = workbook_add_format(book.raw());
    format_set_text_wrap(wrap);
    worksheet_set_row(sh.raw(), 1, 15, nullptr);
    worksheet_write_string(sh.raw(), 1, 0, "uma frase longa que vai quebrar em varias linhas",
                           wrap);
    const auto cut = cut_texts(read_xlsx(book.finish()));
    ASSERT_EQ(cut.size(), 2u) << ::testing::PrintToString(cut);
    EXPECT_NE(cut[0].find("Cortada!A1 'R$ 130.479,10' needs"), std::string::npos) << cut[0];
    EXPECT_NE(cut[1].find("Cortada!A2"), std::string::npos) << cut[1];
    EXPECT_NE(cut[1].find("lines need"), std::string::npos) << cut[1];
}

// ---- Every order workbook from a big fixture ----------------------------------------------

const std::string LONGO = "Conjunto Térmico Infantil Ação & Aventura Edição Especial Inverno "
                          "com Capuz Removível, Bolsos Laterais e Zíper Reforçado";

struct Grande {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    std::vector<LegacyStockItem> stock;
};

Grande grande() {
    Grande g;
    const char *statuses[] = {"invoiced",
                              "canceled",
                              "payment-denied",
                              "window-to-cancel",
                              "waiting-ffmt-authorization",
                              "cancellation-requested",
                              "handling",
                              "payment-pending"};
    const char *sources[] = {"google", "facebook", "crm", "meliuz", "chatgpt.com", ""};
    const char *media[] = {"cpc", "paid-social", "email", "affiliate", "", ""};
    for (int i = 0; i < 400; ++i) {
        const std::string id = "v" + std::to_string(9000000000LL + i) + "-01";
        LegacyOrder o =
            order(id,
                  "2024-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
                      "T1" + std::to_string(i % 10) + ":30:00.0000000+00:00",
                  statuses[i % 8],
                  // from cents to tens of millions of reais
                  static_cast<std::int64_t>(987654321LL * (i % 7 + 1) / (i % 5 + 1)),
                  "Maria Aparecida dos Santos Conceição Albuquerque " + std::to_string(i));
        o.paymentNames = i % 3 ? "Cartão de Crédito Visa, Pix, Vale-Presente" : "Boleto Bancário";
        o.totalItems = 1000 + i;
        LegacyDetail d = customer(
            "c" + std::to_string(i % 40) + "-5f2a9c1e-8b7d-4e3f-9a6b-2c1d",
            "maria.aparecida.conceicao.albuquerque" + std::to_string(i % 40) +
                "@provedor-de-email-muito-longo.com.br",
            {item("sku" + std::to_string(i % 9), LONGO, 120000 + i, i % 4 == 0 ? 0.0 : 98765.43,
                  "Azul Marinho / GG / Algodão", "REF-" + std::to_string(100000 + i)),
             item("sku-b", "Meia", 2, 12.5, "", "MEIA")},
            i % 2 == 0, i % 3 == 0, "Maria Aparecida " + std::to_string(i));
        d.s = sources[i % 6];
        d.m = media[i % 6];
        d.c = "campanha-black-friday-antecipada-2024-remarketing-carrinho-abandonado";
        if (i % 5 == 0)
            d.motivo_perda = "Pagamento nao aprovado pela operadora do cartao apos tres tentativas "
                             "de cobranca com cartoes diferentes";
        if (i % 7 == 0) {
            d.is_fraude = true;
            d.fraude_tipo = "Antifraude negou | carding (5 tentativas) | motivo de cancelamento "
                            "com palavra-chave de fraude";
            d.af_status = "denied";
            d.af_score = "97.5";
            d.af_provider = "ClearSale Total Garantido";
            d.sinais_count = 4;
        }
        g.details.insert_or_assign(id, d);
        g.orders.push_back(o);
    }
    for (int i = 0; i < 300; ++i) {
        LegacyStockItem s;
        s.sku_id = std::to_string(1000000 + i);
        s.nome = LONGO;
        s.referencia = "REF-ALTERNATIVA-" + std::to_string(i);
        s.categoria = "Moda Infantil > Roupas de Inverno > Conjuntos";
        s.variacao = "Azul Marinho / GG / Algodão Egípcio";
        s.preco = 1234567.89;
        s.preco_de = 2345678.9;
        s.qtd = i % 4 == 0 ? 0 : (i % 4 == 1 ? 99999 : 123456);
        s.kit_unverified = i % 11 == 0;
        s.estoque_nao_lido = i % 13 == 0;
        g.stock.push_back(s);
    }
    return g;
}

TEST(FitOfEveryWorkbook, NoTextIsCutNorAnyFigureHashed) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const Grande g = grande();
    const std::string cliente =
        "Loja Exemplo de Roupas Infantis e Acessórios para Bebês Ltda. (Matriz São Paulo)";
    ComparisonPeriod a{g.orders, g.details};
    ComparisonPeriod b{{g.orders.begin(), g.orders.begin() + 150}, g.details};
    const std::vector<std::string> books{
        build_excel(cliente, g.orders, g.details, g.stock, "2024-03-01", "2024-03-31",
                    "WooCommerce", fixed_clock()),
        build_excel(cliente, {}, {}, {}, "2024-03-01", "2024-03-31", "", fixed_clock()),
        build_products_by_user_excel(cliente, g.orders, g.details, "2024-03-01", "2024-03-31",
                                     fixed_clock()),
        build_monitor_product_excel(cliente, g.orders, g.details, {"sku1", "sku2"}, {"meia"},
                                    "2024-03-01", "2024-03-31", fixed_clock()),
        build_comparison_excel(cliente, a, b, "01/02/2024 a 29/02/2024", "01/03/2024 a 31/03/2024",
                               fixed_clock()),
    };
    const std::vector<json> dumps = read_xlsx(books);
    for (std::size_t i = 0; i < dumps.size(); ++i) {
        const auto cut = cut_texts(dumps[i]);
        EXPECT_TRUE(cut.empty()) << "workbook " << i << ": " << cut.size() << " cut, first "
                                 << (cut.empty() ? "" : cut.front());
    }
}

} // namespace
} // namespace morvelta::reports::testing
