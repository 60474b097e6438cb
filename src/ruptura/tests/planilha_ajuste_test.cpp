// The stock-out workbook of a big result (long names, categories and addresses, hundreds of
// lines and categories, big counts and money), read back with an independent reader: no cell
// may show "###" nor a text cut by its column or its row, with each notify-me status and with
// or without the financial figures.

#include "common/tests/support.h"
#include "reports/tests/fit_check.h"
#include "ruptura/planilha.h"

#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using namespace reports::testing;

const std::string NOME = "Conjunto Térmico Infantil Ação & Aventura Edição Especial Inverno com "
                         "Capuz Removível, Bolsos Laterais e Zíper Reforçado";
const std::string CATEGORIA = "Moda Infantil > Roupas de Inverno > Conjuntos e Macacões";

// Fills a result with values chosen for their printed width, not for agreeing with one another:
// the summary is not the sum of the lines. The two parameters switch the notify-me wording and the
// financial block.
StockOutResult grande(const std::string &avisa, bool financeiro) {
    StockOutResult r;
    const char *situacoes[] = {"Ruptura total", "Ruptura parcial", "Estoque baixo",
                               "Categoria com ruptura alta", "Categoria com ruptura media"};
    for (int i = 0; i < 300; ++i) {
        StockOutLine l;
        // Remainders 3 and 4 of i / 5 are the category lines, matching the last two entries of
        // situacoes. Keep the two in step: reordering the array would give category wording to
        // product lines.
        const bool categoria = i % 5 >= 3;
        l.tipo = categoria ? "Categoria" : "Produto";
        l.produto =
            categoria ? CATEGORIA + " " + std::to_string(i) : NOME + " " + std::to_string(i);
        l.categoria = CATEGORIA;
        l.situacao = situacoes[i % 5];
        l.nivel_risco = i % 2 ? "Alto" : "Medio";
        l.caminho = "https://www.loja-exemplo-de-roupas-infantis.com.br/conjunto-termico-infantil-"
                    "acao-aventura-edicao-especial-inverno-" +
                    std::to_string(i) + "/p?utm_source=google&utm_medium=organic";
        l.referencia = categoria ? "" : "REF-ALTERNATIVA-FORNECEDOR-" + std::to_string(i);
        l.variacoes_total = 12;
        // Runs from 0 to 11 of 12 variations, so the share computed below goes from 0 to 11/12 and
        // does not reach 1.
        l.variacoes_zeradas = i % 12;
        // Category lines keep the quantity unset. Product lines alternate between 0 and a
        // seven-digit number, so both the shortest and a wide figure are laid out.
        if (!categoria)
            l.qtd_minima = i % 3 == 0 ? 0 : 1234567;
        l.pct_sem_estoque = (i % 12) / 12.0;
        l.cliques = 1234567.8 + i;
        l.impressoes = 98765432.1;
        // Each fourth line has no average position, so the empty cell is exercised as well. The
        // long fraction on the others checks that the number format limits what is shown.
        if (i % 4)
            l.posicao_media = 12.3456789;
        l.sessoes = 7654321;
        l.cliques_risco = 987654.4;
        r.linhas.push_back(l);
    }
    for (int i = 0; i < 300; ++i)
        r.categorias_rollup.push_back({CATEGORIA + " " + std::to_string(i), 0.4567, 0.9876, 1234567,
                                       234567, 34567, 4567, 567, 67});
    for (int i = 0; i < 50; ++i)
        r.nao_encontrados.push_back(
            {"https://www.loja-exemplo-de-roupas-infantis.com.br/produto-que-saiu-de-linha-" +
                 std::to_string(i) + "/p",
             1234567.8, 98765432.1, 7654321});
    r.canais_ga = {
        {"Organic Search", 12345678, 9876543, 98765432.19, 0.5},
        {"Paid Search (campanhas de performance e remarketing)", 2345678, 1876543, 8765432.1, 0.4},
        {"Direct", 1234567, 987654, 765432.1, 0.4}};
    r.periodo_busca = "01/01/2024 a 31/01/2024";
    r.periodo_ga = "02/01/2024 a 30/01/2024";
    // One long warning adds a wrapped, merged row to the summary, whose height has to suit its
    // text.
    r.avisos = {"O arquivo do Search Console tinha 12.345 linhas sem endereco de pagina, que "
                "foram ignoradas; confira se o relatorio exportado foi o da aba Paginas."};
    StockOutSummary &s = r.resumo;
    s.avisa_me_status = avisa;
    s.produtos_no_relatorio = 1234567;
    s.categorias_no_relatorio = 123456;
    s.catalogo_total_produtos = 12345678;
    s.catalogo_sem_estoque = 1234567;
    s.catalogo_em_risco = 2345678;
    s.catalogo_avisame_ativo = 345678;
    s.pct_catalogo_sem_estoque = 0.1;
    s.pct_catalogo_em_risco = 0.19;
    s.pct_catalogo_avisame_ativo = 0.028;
    s.cliques_pdp_total = 123456789;
    s.cliques_pdp_risco = 12345678;
    s.pct_cliques_pdp_risco = 0.1;
    s.cliques_em_risco_total = 9876543.5;
    s.paginas_nao_identificadas = 50;
    // Without these values the summary prints an explanatory text in place of the figures, which
    // is a different layout to fit.
    if (financeiro) {
        s.tem_dados_financeiros = true;
        s.pedidos_perdidos = 123456;
        s.valor_perdido = 98765432.1;
        s.receita_faturada = 987654321.09;
        s.pedidos_perdidos_falta_estoque = 12345;
        s.pct_perdidos_falta_estoque = 0.1;
        s.valor_perdido_falta_estoque = 9876543.21;
        s.pct_valor_perdido_falta_estoque = 0.1;
        s.pct_perdido_vs_faturado = 0.0909;
        r.periodo_pedidos = "01/03/2024 a 31/03/2024";
    }
    return r;
}

// Writes six workbooks, the three notify-me statuses each with and without money, and asks the
// reader's fit check for texts that do not fit their cell. An empty list means that everything
// checked can be read in full.
TEST(PlanilhaAjuste, NoTextIsCutNorAnyFigureHashed) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const std::string cliente =
        "Loja Exemplo de Roupas Infantis e Acessórios para Bebês Ltda. (Matriz São Paulo)";
    std::vector<std::string> books;
    // The index printed on failure follows this nesting: 0 and 1 are "sim" with and without money,
    // 2 and 3 are "nao", 4 and 5 are the empty status.
    for (const char *avisa : {"sim", "nao", ""})
        for (bool financeiro : {true, false})
            books.push_back(
                montar_excel_ruptura(cliente, grande(avisa, financeiro), 123456, "WooCommerce"));
    // The six books go to the reader in one call, and dumps is indexed in the order of books.
    const auto dumps = read_xlsx(books);
    for (std::size_t i = 0; i < dumps.size(); ++i) {
        // The message gives the number of cut texts and just the first one, since a single narrow
        // column can cut hundreds of rows.
        const auto cut = cut_texts(dumps[i]);
        EXPECT_TRUE(cut.empty()) << "workbook " << i << ": " << cut.size() << " cut, first "
                                 << (cut.empty() ? "" : cut.front());
    }
}

} // namespace
} // namespace morvelta::ruptura
