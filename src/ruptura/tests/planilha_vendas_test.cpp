// The workbook's sheets of the lost sales and the restock list, read back by an independent
// reader, against the figures worked by hand in the fixture.

#include "common/tests/support.h"
#include "reports/tests/test_helpers.h"
#include "ruptura/planilha.h"
#include "ruptura/tests/vendas_perdidas_fixture.h"

#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using namespace reports::testing;
using testing::FixtureVendas;

// The limit 5 matches the one the fixture gives to analisar_ruptura and ComplementoRuptura, so the
// text and the figures rest on the same threshold. The clock is passed in as a fixed one, which
// keeps the workbook independent of the day of the run.
std::string livro(const StockOutResult &r) {
    return montar_excel_ruptura("Loja", r, 5, "VTEX", [] { return fixed_now(); });
}

/// The row of the summary whose column A is `label`, or 0.
int linha_do_rotulo(const json &sh, const std::string &label) {
    // Rows count from 1, which leaves 0 free to mean "not found". The whole cell must equal the
    // label, and the first match wins.
    for (int row = 1; row < 80; ++row)
        if (value(sh, "A" + std::to_string(row)) == label)
            return row;
    return 0;
}

// Looks for a fragment, unlike linha_do_rotulo, so a long note can be checked without repeating
// its full wording.
bool algum_texto_contem(const json &sh, const std::string &trecho) {
    for (int row = 1; row < 80; ++row)
        if (text(sh, "A" + std::to_string(row)).find(trecho) != std::string::npos)
            return true;
    return false;
}

TEST(PlanilhaVendasPerdidas, SheetsAgreeWithTheFiguresWorkedByHand) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const FixtureVendas f;
    // Orders dated December 2026 against traffic from January 2025: the two periods are disjoint
    // on purpose, to bring out the "nao se sobrepoem" note checked below.
    const json book = read_xlsx(livro(f.resultado(true, {}, "2026-12-01", "2026-12-31")));
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"Resumo", "Ruptura de Estoque", "Vendas Perdidas",
                                        "Reposicao", "Categorias", "Contexto de Trafego (GA)",
                                        "Legenda e Como Calculamos"}));

    const json vp = sheet(book, "Vendas Perdidas");
    EXPECT_NE(text(vp, "A2").find("Vendas perdidas = cliques no periodo × parcela dos dias sem "
                                  "estoque"),
              std::string::npos);
    // Index 9 is column J, the one the loop reads for the value; headers stand in row 3 and
    // products start in row 4.
    EXPECT_EQ(row_texts(vp, 3, 11)[9], "Venda Perdida Estimada");
    struct Linha {
        const char *produto;
        double dias, pct;
        // Kept as json because the cell holds either a number or the text "-".
        json valor;
    };
    // Largest loss first, unknown last. Colar C has fewer days than Anel A but 100%, since its
    // share is over the 5 days known, not the 10 of the period. The -1 marks a product without
    // history.
    const Linha linhas[] = {{"Brinco B", 3.5, 35.0, 175.0},
                            {"Anel A", 6.0, 60.0, 150.0},
                            {"Colar C", 5.0, 100.0, 125.0},
                            {"Pulseira D", -1, -1, "-"}};
    int row = 4;
    for (const Linha &l : linhas) {
        const std::string r = std::to_string(row);
        EXPECT_EQ(value(vp, "B" + r), l.produto) << r;
        if (l.dias >= 0) {
            EXPECT_EQ(value(vp, "H" + r), l.dias) << r;
            EXPECT_EQ(value(vp, "I" + r), l.pct) << r;
        } else {
            EXPECT_EQ(value(vp, "H" + r), "-") << r;
        }
        EXPECT_EQ(value(vp, "J" + r), l.valor) << r;
        ++row;
    }
    // Four products fill rows 4 to 7, so the total falls in row 8: 175 + 150 + 125, with nothing
    // added for Pulseira D.
    EXPECT_EQ(value(vp, "A8"), "Total");
    EXPECT_EQ(value(vp, "J8"), 450.0);

    const json rep = sheet(book, "Reposicao");
    // 380 is 100 + 200 + 50 + 30; the 500 clicks of the healthy Tiara E stay out.
    EXPECT_NE(text(rep, "A2").find("4 produtos sem estoque concentram 380 cliques no periodo; as "
                                   "vendas perdidas estimadas somam R$ 450,00."),
              std::string::npos);
    EXPECT_EQ(
        row_texts(rep, 3, 11),
        (std::vector<std::string>{"#", "SKU", "Referencia", "Produto", "Variacao", "Qtd. Atual",
                                  "Dias sem Estoque", "Cliques (Busca)", "Cliques em Risco",
                                  "Venda Perdida Estimada", "Endereco da Pagina"}));
    std::vector<std::string> ordem;
    // One row per SKU here, not per product, hence five rows; B2, which still has 3 units, comes
    // last.
    for (int r = 4; r <= 8; ++r)
        ordem.push_back(text(rep, "B" + std::to_string(r)));
    EXPECT_EQ(ordem, (std::vector<std::string>{"B1", "A1", "C1", "D1", "B2"}));
    // The 7 days are those of B1 alone, while 175 is the loss of the whole product, B2 included.
    EXPECT_EQ(row_texts(rep, 4, 11),
              (std::vector<std::string>{"1", "B1", "REF-B1", "Brinco B", "Prata", "0", "7", "200",
                                        "100", "175", "/brinco-b/p"}));
    EXPECT_EQ(value(rep, "G7"), "-"); // D1: no history

    const json resumo = sheet(book, "Resumo");
    const int lido = linha_do_rotulo(resumo, "Estoque lido em (horario de Brasilia)");
    ASSERT_GT(lido, 0);
    // The fixture's reading time is 15:30 UTC, which is 12:30 at UTC-3.
    EXPECT_EQ(value(resumo, "B" + std::to_string(lido)), "11/01/2025 12:30");
    const int fonte = linha_do_rotulo(resumo, "Fonte do trafego (Search Console / GA)");
    ASSERT_GT(fonte, 0);
    EXPECT_EQ(value(resumo, "B" + std::to_string(fonte)), "Arquivos importados");
    EXPECT_TRUE(algum_texto_contem(resumo, "nao se sobrepoem"));
    const int total = linha_do_rotulo(resumo, "Vendas perdidas estimadas");
    ASSERT_GT(total, 0);
    EXPECT_EQ(value(resumo, "B" + std::to_string(total)), 450.0);
}

TEST(PlanilhaVendasPerdidas, WithoutHistoryOnlyTheLineAndTheRestockList) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const FixtureVendas f;
    const json book = read_xlsx(livro(f.resultado(false)));
    const auto nomes = sheet_names(book);
    EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "Vendas Perdidas"), 0);
    const json resumo = sheet(book, "Resumo");
    EXPECT_TRUE(algum_texto_contem(resumo, "Agende snapshots de estoque deste cliente"));
    // Here 0 is the wanted answer: the summary must leave the line out rather than show a total of
    // zero.
    EXPECT_EQ(linha_do_rotulo(resumo, "Vendas perdidas estimadas"), 0);
    const json rep = sheet(book, "Reposicao");
    // Without history the days and the loss are unknown, so the first row shows a dash, not 0.
    EXPECT_EQ(value(rep, "G4"), "-");
    EXPECT_EQ(value(rep, "J4"), "-");
    EXPECT_NE(text(rep, "A2").find("Ordenado pelos cliques em risco"), std::string::npos);
}

} // namespace
} // namespace morvelta::ruptura
