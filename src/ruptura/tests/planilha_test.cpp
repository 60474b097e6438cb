/*
 * Writes small hand-made stock-out results to workbooks, reads the bytes back as JSON and compares
 * sheets, texts, colours, widths, heights, merges and print settings. produto and resultado supply
 * the data, livro turns it into a workbook with a fixed clock, and expect_kv and expect_band check
 * the rows of the summary. The expected cell addresses follow the order in which resultado adds
 * its lines, so a line inserted there moves the checks of many tests. The import templates are
 * checked in the same way, and one test has LibreOffice convert the files.
 */
#include "common/tests/support.h"
#include "reports/tests/test_helpers.h"
#include "ruptura/planilha.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using namespace reports::testing;

// Builds a product line with four variations, so zeradas = 1 means a share of 0.25. The clicks at
// risk are passed in and not computed: callers keep them equal to clicks times share, as in 12 x
// 0.25 = 3 or 10 x 0.25 = 2.5.
StockOutLine produto(const std::string &nome, std::string situacao, std::string nivel,
                     std::int64_t qtd, std::int64_t zeradas, double cliques, double risco) {
    StockOutLine l;
    l.produto = nome;
    l.categoria = "Aneis";
    l.caminho = "/" + nome + "/p";
    l.referencia = "R-" + nome;
    l.variacoes_total = 4;
    l.variacoes_zeradas = zeradas;
    l.qtd_minima = qtd;
    l.situacao = std::move(situacao);
    l.nivel_risco = std::move(nivel);
    l.pct_sem_estoque = static_cast<double>(zeradas) / 4.0;
    l.tipo = "Produto";
    l.cliques = cliques;
    // The fraction separates dropping decimals from rounding: 40 clicks give 400.9, which the
    // sheet must show as 400. The 7.8 sessions below serve the same end and must show as 7.
    l.impressoes = cliques * 10 + 0.9;
    l.posicao_media = 3.4;
    l.sessoes = 7.8;
    l.cliques_risco = risco;
    return l;
}

/// A result with a line of each kind, six categories, two unmatched pages and three GA
/// channels. Rows of "Ruptura de Estoque": 4 total, 5 category, 6 partial, 7 low stock (qtd 1),
/// 8 partial with 2.5 at risk, 9 partial with 0.5 at risk.
StockOutResult resultado(const std::string &avisa, bool financeiro = true) {
    // The lines are added in the order of the rows listed above, the first one landing on row 4,
    // under the title, the legend and the header.
    StockOutResult r;
    r.linhas.push_back(produto("total", "Ruptura total", "Alto", 0, 4, 40, 40));
    // Quantity, average position, reference and impressions are left unset, as a category has no
    // stock figure of its own. The sheet must show them as "-", an empty cell, "-" and 0.
    StockOutLine cat;
    cat.produto = cat.categoria = "Brincos";
    cat.caminho = "/brincos";
    cat.variacoes_total = 10;
    cat.variacoes_zeradas = 5;
    cat.situacao = "Categoria com ruptura alta";
    cat.nivel_risco = "Alto";
    cat.pct_sem_estoque = 0.5;
    cat.tipo = "Categoria";
    cat.cliques = 7;
    cat.cliques_risco = 3.5;
    r.linhas.push_back(cat);
    r.linhas.push_back(produto("parcial", "Ruptura parcial", "Medio", 0, 1, 12, 3));
    r.linhas.push_back(produto("baixo", "Estoque baixo", "Medio", 1, 0, 30, 0));
    // The one product without a reference; its cell on row 7 must show "-" instead of staying
    // blank.
    r.linhas.back().referencia.clear();
    r.linhas.back().posicao_media.reset();
    r.linhas.push_back(produto("meio", "Ruptura parcial", "Medio", 0, 1, 10, 2.5));
    r.linhas.push_back(produto("fracao", "Ruptura parcial", "Medio", 0, 1, 2, 0.5));
    // The shares fall from 0.5 to 0 in steps of 0.1 and the SKU counts rise from 10 to 15. Six
    // entries are one more than the summary lists, so the last must be missing there and present
    // on the category sheet.
    for (int i = 0; i < 6; ++i)
        r.categorias_rollup.push_back(
            {"Cat " + std::to_string(i), 0.5 - i * 0.1, 0.75, 10 + i, 5 - i, 1, 1, 1, 2});
    r.nao_encontrados = {{"https://loja.example/velho/p", 9.7, 120.2, 3.9}, {"/outro/p", 1, 2, 0}};
    // Given out of order on purpose of the sort: 100, 300 and 200 sessions must come out as 300,
    // 200, 100. The three revenues have more than two decimals, to check the rounding to cents.
    r.canais_ga = {{"Pesquisa orgânica", 100, 80, 10.125, 0.5},
                   {"Organic Search", 300, 250, 1234.567, 0.6},
                   {"Direct", 200, 150, 99.994, 0.4}};
    r.periodo_busca = "01/01/2024 a 31/01/2024";
    r.periodo_ga = "02/01/2024 a 30/01/2024";
    // These figures are set by hand and not derived from the lines above, so editing a line leaves
    // the summary as it is. The shares do agree with their counts, for example 10 / 80 = 0.125 and
    // 16 / 80 = 0.2.
    StockOutSummary &s = r.resumo;
    s.avisa_me_status = avisa;
    s.produtos_no_relatorio = 5;
    s.categorias_no_relatorio = 1;
    s.catalogo_total_produtos = 80;
    s.catalogo_sem_estoque = 10;
    s.catalogo_em_risco = 20;
    s.catalogo_avisame_ativo = 16;
    s.pct_catalogo_sem_estoque = 0.125;
    s.pct_catalogo_em_risco = 0.25;
    s.pct_catalogo_avisame_ativo = 0.2;
    s.cliques_pdp_total = 1000.9;
    s.cliques_pdp_risco = 94.6;
    s.pct_cliques_pdp_risco = 94.6 / 1000.9;
    s.cliques_em_risco_total = 52.5;
    s.paginas_nao_identificadas = 2;
    // The flag, the amounts and the order period go together. With financeiro false the flag keeps
    // its default and the writer prints a note instead of the block.
    if (financeiro) {
        s.tem_dados_financeiros = true;
        s.pedidos_perdidos = 8;
        s.valor_perdido = 100;
        s.receita_faturada = 300;
        s.pedidos_perdidos_falta_estoque = 2;
        s.pct_perdidos_falta_estoque = 0.25;
        s.valor_perdido_falta_estoque = 30;
        s.pct_valor_perdido_falta_estoque = 0.3;
        s.pct_perdido_vs_faturado = 0.25;
        r.periodo_pedidos = "01/03/2024 a 31/03/2024";
    }
    return r;
}

// Returns a clock that gives the same instant at each call, so the stamp in the titles can be
// compared as the literal text "10/03/2024 02:30".
reports::Clock relogio() {
    return [] { return fixed_now(); };
}

// The client name and the platform are fixed because they appear in the expected titles and
// labels. The limite argument is the low-stock limit, quoted in the legend of the stock-out sheet.
std::string livro(const StockOutResult &r, std::int64_t limite = 5) {
    return montar_excel_ruptura("Loja Ação", r, limite, "VTEX", relogio());
}

/// The stamp is local time: pinned to UTC for the test.
class Planilha : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied into a string before TZ is changed, since the pointer from getenv
        // may not stay valid after the environment is modified.
        const char *tz = std::getenv("TZ");
        m_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
        // Setting the variable is not enough by itself: tzset makes the C library read it again
        // before local times are computed.
        morvelta::test_support::set_env("TZ", "UTC");
        ::tzset();
    }
    // Puts the earlier zone back, or removes the variable if there was none, and has the library
    // read it again. Otherwise later tests in the process would run in UTC.
    void TearDown() override {
        if (m_tz)
            morvelta::test_support::set_env("TZ", m_tz->c_str());
        else
            morvelta::test_support::unset_env("TZ");
        ::tzset();
    }
    // The zone found before the test. An empty optional means that TZ was not set, which differs
    // from being set to an empty text.
    std::optional<std::string> m_tz;
};

// Checks a label in column A and its value in column B. The value is compared as JSON, so the
// number 80 and the text "80" are different results. destaque stands for bold and dark red
// together, and the trace names the row, since a wrong offset fails many rows at once.
void expect_kv(const json &sh, int row, const std::string &label, const json &v,
               bool destaque = false, const std::string &fmt = "General") {
    SCOPED_TRACE("row " + std::to_string(row) + " " + label);
    EXPECT_EQ(value(sh, "A" + std::to_string(row)), label);
    EXPECT_EQ(value(sh, "B" + std::to_string(row)), v);
    json c = cell(sh, "B" + std::to_string(row));
    EXPECT_EQ(c["bold"], destaque);
    EXPECT_EQ(c["color"], destaque ? "8B0000" : "0F1117");
    EXPECT_EQ(c["fmt"], fmt);
    EXPECT_EQ(fill(sh, "A" + std::to_string(row)), "F7F8FA");
}

// Checks a section heading: its text, its dark fill and the merge over both columns. The headings
// fix where each block starts, so they are the first to fail when a row is added.
void expect_band(const json &sh, int row, const std::string &text) {
    EXPECT_EQ(value(sh, "A" + std::to_string(row)), text) << "row " << row;
    EXPECT_EQ(fill(sh, "A" + std::to_string(row)), "2A2D45") << "row " << row;
    EXPECT_TRUE(merged(sh, "A" + std::to_string(row) + ":B" + std::to_string(row))) << text;
}

// The sheets for unmatched pages and for channels exist just when their lists have entries. The
// other four sheets are there in each combination, and the order does not change.
TEST_F(Planilha, SheetSetFollowsUnmatchedPagesAndChannels) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // The three variants are copies of the full result with one or both lists emptied, so a
    // difference in sheets can come from those lists alone.
    StockOutResult cheio = resultado("sim"), sem_nao = cheio, sem_ga = cheio, nada = cheio;
    sem_nao.nao_encontrados.clear();
    sem_ga.canais_ga.clear();
    nada.nao_encontrados.clear();
    nada.canais_ga.clear();
    auto books = read_xlsx({livro(cheio), livro(sem_nao), livro(sem_ga), livro(nada)});
    using V = std::vector<std::string>;
    EXPECT_EQ(sheet_names(books[0]),
              (V{"Resumo", "Ruptura de Estoque", "Categorias", "Paginas Nao Identificadas",
                 "Contexto de Trafego (GA)", "Legenda e Como Calculamos"}));
    EXPECT_EQ(sheet_names(books[1]), (V{"Resumo", "Ruptura de Estoque", "Categorias",
                                        "Contexto de Trafego (GA)", "Legenda e Como Calculamos"}));
    EXPECT_EQ(sheet_names(books[2]), (V{"Resumo", "Ruptura de Estoque", "Categorias",
                                        "Paginas Nao Identificadas", "Legenda e Como Calculamos"}));
    EXPECT_EQ(sheet_names(books[3]),
              (V{"Resumo", "Ruptura de Estoque", "Categorias", "Legenda e Como Calculamos"}));
    EXPECT_EQ(books[0]["properties"]["creator"], "Quendral");
    EXPECT_EQ(books[0]["properties"]["title"], "Morvelta");
    EXPECT_EQ(books[0]["properties"]["subject"], "Gerado pelo sistema Morvelta");
}

// Walks the summary from top to bottom. The blocks start at rows 4, 8, 14, 22 and 30, each parted
// from the one before by a blank row.
TEST_F(Planilha, SummaryWithFinancialFigures) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json s = sheet(read_xlsx(livro(resultado("sim"))), "Resumo");
    EXPECT_EQ(value(s, "A1"),
              "Loja Ação  |  Ruptura de Estoque  |  Resumo  |  Gerado: 10/03/2024 02:30");
    EXPECT_TRUE(merged(s, "A1:B1"));
    EXPECT_FALSE(s["gridlines"]);
    // "Paginas de produto nao identificadas (sem avisa-me possivel)" needs 48 of the label
    // column's 42
    EXPECT_NEAR(width(s, "A"), 48, 0.02);
    EXPECT_NEAR(width(s, "B"), 34, 0.02);
    EXPECT_EQ(s["print"]["orientation"], "landscape");
    EXPECT_TRUE(s["print"]["fit_to_page"]);
    EXPECT_EQ(s["print"]["fit_width"], 1);
    EXPECT_EQ(s["print"]["fit_height"], 0);
    expect_legend(s,
                  "Cruzamento entre o estoque atual da VTEX e o trafego do periodo importado "
                  "(Search Console e GA). O significado de cada numero esta na aba Legenda.",
                  "A2:B2");
    EXPECT_TRUE(cell(s, "A2")["wrap"]);
    EXPECT_EQ(height(s, 2), 30);

    expect_band(s, 4, "PERIODO");
    expect_kv(s, 5, "Trafego (Search Console / GA)", "01/01/2024 a 31/01/2024");
    expect_kv(s, 6, "Pedidos VTEX (financeiro)", "01/03/2024 a 31/03/2024");
    expect_band(s, 8, "SAUDE DO CATALOGO");
    expect_kv(s, 9, "Produtos ativos no catalogo", 80, false, "#,##0");
    // A count with its share is written as text, with a decimal comma and two blanks before the
    // bracket. Such cells have the General format, while plain counts above and below stay numbers
    // with a thousands format.
    expect_kv(s, 10, "Sem estoque (ruptura total)", "10  (12,5%)", true);
    expect_kv(s, 11, "Em algum nivel de risco", "20  (25,0%)");
    expect_kv(s, 12, "Com avisa-me ativo (ao menos 1 variacao sem estoque)", "16  (20,0%)", true);
    expect_band(s, 14, "TRAFEGO NO PERIODO");
    expect_kv(s, 15, "Produtos com procura no relatorio", 5, false, "#,##0");
    expect_kv(s, 16, "Paginas de categoria afetadas", 1, false, "#,##0");
    // 1000.9 clicks are shown as 1000: the fraction is dropped and not rounded up.
    expect_kv(s, 17, "Cliques em paginas de produto (total)", 1000, false, "#,##0");
    // The count drops its fraction, 94.6 to 94, but the share comes from the unrounded values:
    // 94.6 / 1000.9 = 9.45%, printed as 9,5%. Taking it from the printed 94 and 1000 would give
    // 9,4%.
    expect_kv(s, 18, "Cliques em produtos com risco de estoque", "94  (9,5%)", true);
    expect_kv(s, 19, "Cliques em risco (ponderado pelo % sem estoque)", 52, false,
              "#,##0"); // 52.5 to even
    expect_kv(s, 20, "Paginas de produto nao identificadas (sem avisa-me possivel)", 2, false,
              "#,##0");
    expect_band(s, 22, "IMPACTO FINANCEIRO");
    expect_kv(s, 23, "Pedidos perdidos no periodo", 8, false, "#,##0");
    // every loss reason is counted in the lost value; its stock-out part stands right below
    expect_kv(s, 24, "Valor perdido (todos os motivos)", 100, true, "R$ #,##0.00");
    expect_kv(s, 25, "Valor perdido por falta de estoque", "R$ 30,00  (30,0% do valor perdido)");
    expect_kv(s, 26, "Receita faturada no periodo", 300, false, "R$ #,##0.00");
    expect_kv(s, 27, "Perdidos por falta de estoque", "2  (25,0% dos perdidos)");
    // Unlike the shares in the texts above, this one stays a number, 0.25, and the cell format
    // turns it into a percentage.
    expect_kv(s, 28, "Perda em relacao ao faturado", 0.25, false, "0.0%");
    expect_band(s, 30, "CATEGORIAS COM MAIS RISCO");
    // The five categories take rows 31 to 35, in the order the result holds them.
    expect_kv(s, 31, "Cat 0", "50,0% sem estoque  (10 SKUs)");
    expect_kv(s, 35, "Cat 4", "10,0% sem estoque  (14 SKUs)");
    EXPECT_EQ(value(s, "A36"), json()) << "only the first five categories";
    EXPECT_EQ(value(s, "A37"), json());
    // The footer comes after two blank rows, counted from the last block written, so its row
    // depends on which blocks are present.
    EXPECT_EQ(value(s, "A38"), "Gerado pelo sistema Morvelta  |  Morvelta | Quendral");
    json f = cell(s, "A38");
    EXPECT_TRUE(f["italic"]);
    EXPECT_EQ(f["size"], 8.0);
    EXPECT_EQ(f["color"], "AAAAAA");
    EXPECT_TRUE(merged(s, "A38:B38"));
}

// Covers the texts that replace missing data. Both results lack the financial figures and differ
// in notify-me status and in which periods are known.
TEST_F(Planilha, SummaryWithoutFinancialFiguresByNotifyMeStatus) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    StockOutResult nao = resultado("nao", false), vazio = resultado("", false);
    // With just the Search Console period gone, the row falls back to the Google Analytics one.
    // With both gone, it says that the period is that of the imported files.
    nao.periodo_busca.reset();
    vazio.periodo_busca.reset();
    vazio.periodo_ga.reset();
    auto books = read_xlsx({livro(nao), livro(vazio)});
    const json s = sheet(books[0], "Resumo"), v = sheet(books[1], "Resumo");
    expect_kv(s, 5, "Trafego (Search Console / GA)", "02/01/2024 a 30/01/2024");
    expect_kv(v, 5, "Trafego (Search Console / GA)", "conforme arquivos importados");
    expect_kv(s, 6, "Pedidos VTEX (financeiro)", "Nao informado nesta analise");
    // The label changes along with the value: with "sim" this row is a count of products with the
    // feature, and for the other two statuses it is a sentence.
    expect_kv(s, 12, "Avisa-me", "Esta loja nao tem esse recurso (marcado no cadastro do cliente)");
    expect_kv(v, 12, "Avisa-me ativo", "Nao informado -- marque Sim ou Nao no cadastro do cliente");
    // The ending "(sem avisa-me possivel)" seen with status "sim" is left out here, as it says
    // something just where the store has the feature.
    expect_kv(s, 20, "Paginas de produto nao identificadas", 2, false, "#,##0");
    expect_kv(v, 20, "Paginas de produto nao identificadas", 2, false, "#,##0");
    expect_band(s, 22, "IMPACTO FINANCEIRO");
    EXPECT_EQ(value(s, "A23"), "Nao calculado nesta analise. Para ver pedidos e valor perdidos, "
                               "informe o periodo de pedidos na tela de Ruptura de Estoque antes "
                               "de rodar.");
    json n = cell(s, "A23");
    EXPECT_TRUE(n["italic"]);
    EXPECT_EQ(n["size"], 9.0);
    EXPECT_EQ(n["color"], "777777");
    EXPECT_TRUE(n["wrap"]);
    EXPECT_EQ(n["h"], "left");
    EXPECT_EQ(height(s, 23), 28);
    EXPECT_TRUE(merged(s, "A23:B23"));
    // The note takes one row where the figures took six, so the blank row is 24 and the categories
    // move up from row 30 to row 25.
    EXPECT_EQ(value(s, "A24"), json());
    expect_band(s, 25, "CATEGORIAS COM MAIS RISCO");
}

// Checks the main sheet cell by cell. Values, fills and fonts are looked at on different rows,
// because each rule needs a line that triggers it and one that does not.
TEST_F(Planilha, StockOutSheetLayoutAndCells) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // The limit of 3 differs from livro's default of 5, so the legend is seen to quote the
    // argument it was given.
    const json sh = sheet(read_xlsx(livro(resultado("sim"), 3)), "Ruptura de Estoque");
    // The 6 counts the result's lines, five products and one category, not the catalogue.
    EXPECT_EQ(value(sh, "A1"),
              "Loja Ação  |  Ruptura de Estoque  |  Periodo: 01/01/2024 a 31/01/2024  |  6 "
              "paginas com procura ativa  |  10/03/2024 02:30  |  Morvelta | Quendral");
    EXPECT_TRUE(merged(sh, "A1:O1"));
    expect_legend(sh,
                  "Limite de estoque baixo: ate 3 unidade(s)  |  Laranja = risco alto  |  "
                  "Amarelo = risco medio  |  Verde em Avisa-me Ativo = a loja ja oferece essa "
                  "alternativa  |  Ordenado por Cliques em Risco (cliques multiplicados pelo "
                  "percentual sem estoque)  |  Detalhes de cada coluna na aba Legenda e Como "
                  "Calculamos",
                  "A2:P2");
    EXPECT_EQ(height(sh, 2), 28);
    expect_table(sh, 3,
                 {"#", "Pagina / Produto", "Tipo", "Categoria", "Situacao de Estoque",
                  "Avisa-me Ativo", "Nivel de Risco", "Qtd. em Estoque", "% Sem Estoque",
                  "Cliques (Busca)", "Impressoes (Busca)", "Posicao Media", "Sessoes (GA)",
                  "Cliques em Risco", "Referencia", "Endereco da Pagina"},
                 // "Categoria com ruptura alta" needs 23.29 of the stock column's 20; two-line
                 // headers ("Impressoes (Busca)" at 13) raise the header row
                 {5, 34, 11, 18, 23.29, 16, 12, 12, 12, 12, 13, 11, 11, 13, 22, 46}, "1A1A2E",
                 24.75);

    // Quantity 0 is written as "0" and the full share as the number 1. Clicks, impressions and
    // sessions appear without their fractions: 400.9 as 400 and 7.8 as 7.
    EXPECT_EQ(
        row_texts(sh, 4, 16),
        (std::vector<std::string>{"1", "total", "Produto", "Aneis", "Ruptura total", "Sim", "Alto",
                                  "0", "1", "40", "400", "3.4", "7", "40", "R-total", "/total/p"}));
    // A category has no quantity, reference or notify-me state, shown as "-". Its average position
    // is an empty cell, so that the column holds nothing but numbers.
    EXPECT_EQ(row_texts(sh, 5, 16),
              (std::vector<std::string>{"2", "Brincos", "Categoria", "Brincos",
                                        "Categoria com ruptura alta", "-", "Alto", "-", "0.5", "7",
                                        "0", "", "0", "4", "-", "/brincos"}));
    // This line has low stock but no variation at zero, so there is nothing to be notified about,
    // even in a store that has the feature.
    EXPECT_EQ(text(sh, "F7"), "Nao se aplica");
    EXPECT_EQ(text(sh, "O7"), "-");
    EXPECT_EQ(text(sh, "N8"), "2") << "2.5 rounds to the even 2";
    EXPECT_EQ(text(sh, "N5"), "4") << "3.5 rounds to the even 4";

    // Fills by risk, the quantity cell by its stock band on product lines.
    for (int c = 1; c <= 16; ++c)
        if (c != 8) {
            EXPECT_EQ(fill(sh, ref(c, 4)), "FFAA44") << ref(c, 4);
        }
    // The quantity cell follows the stock level and not the risk, so at 0 it is grey in the middle
    // of an orange row. This is why column 8 is left out of the loop above.
    EXPECT_EQ(fill(sh, "H4"), "EBEBEB");
    // The category row has no quantity to grade, so column 8 keeps the fill of the risk like the
    // other cells.
    expect_row_fill(sh, 5, 16, "FFAA44");
    EXPECT_EQ(fill(sh, "A7"), "FFE066");
    EXPECT_EQ(fill(sh, "H7"), "FF5555") << "quantity 1 is critical whatever the risk";
    EXPECT_EQ(height(sh, 4), 15);

    // Emphasis is set cell by cell. Total stock-out, an active notify-me and the risk level are
    // bold here, while the partial stock-out on row 6 and "Nao se aplica" on row 7 are not.
    json situacao = cell(sh, "E4"), avisa = cell(sh, "F4"), nivel = cell(sh, "G4");
    EXPECT_TRUE(situacao["bold"]);
    EXPECT_EQ(situacao["color"], "8B0000");
    EXPECT_FALSE(cell(sh, "E6")["bold"]);
    EXPECT_TRUE(avisa["bold"]);
    EXPECT_EQ(avisa["color"], "1E8449");
    EXPECT_FALSE(cell(sh, "F7")["bold"]);
    EXPECT_TRUE(nivel["bold"]);
    EXPECT_EQ(nivel["color"], "8B0000");
    // Medium risk is bold too, so the colour is what sets it apart from high risk.
    EXPECT_TRUE(cell(sh, "G6")["bold"]);
    EXPECT_EQ(cell(sh, "G6")["color"], "7B4900");
    EXPECT_EQ(cell(sh, "I4")["fmt"], "0.0%");
    EXPECT_EQ(cell(sh, "N4")["color"], "8B0000");
    EXPECT_TRUE(cell(sh, "N9")["bold"]) << "0.5 at risk shows 0 but is above 0";
    // With exactly 0 at risk there is no emphasis, the other side of the 0.5 on row 9. The two
    // cells look alike as numbers, but the rule tests the value before rounding.
    EXPECT_FALSE(cell(sh, "N7")["bold"]);
    EXPECT_EQ(cell(sh, "B4")["h"], "left");
    EXPECT_TRUE(cell(sh, "B4")["wrap"]);
    EXPECT_EQ(cell(sh, "C4")["h"], "center");
    EXPECT_EQ(cell(sh, "D4")["h"], "left");
    EXPECT_EQ(cell(sh, "P4")["h"], "left");
}

// One status drives four places: the legend sentence, the notify-me column, the cells of the
// unmatched pages and the explanation above them. Checking them together keeps a new status from
// being handled in just some of them.
TEST_F(Planilha, NotifyMeCellsAndLegendByStatus) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    struct Caso {
        std::string status;
        std::string legenda;
        std::vector<std::string> celulas; // rows 4 (total), 5 (category), 7 (low stock)
        std::string nao_identificada;
    };
    // "talvez" is not a known status and must behave exactly as the empty one. With "nao" and with
    // no information the text is the same for each kind of line; just "sim" tells total stock-out,
    // category and low stock apart.
    const Caso casos[] = {
        {"sim",
         "Verde em Avisa-me Ativo = a loja ja oferece essa alternativa  |  ",
         {"Sim", "-", "Nao se aplica"},
         "Nao"},
        {"nao",
         "Esta loja nao tem avisa-me (marcado no cadastro do cliente)  |  ",
         {"Loja sem avisa-me", "Loja sem avisa-me", "Loja sem avisa-me"},
         "Loja sem avisa-me"},
        {"",
         "Avisa-me nao informado no cadastro deste cliente  |  ",
         {"Nao informado", "Nao informado", "Nao informado"},
         "Nao informado"},
        {"talvez",
         "Avisa-me nao informado no cadastro deste cliente  |  ",
         {"Nao informado", "Nao informado", "Nao informado"},
         "Nao informado"},
    };
    std::vector<std::string> bytes;
    for (const Caso &c : casos)
        bytes.push_back(livro(resultado(c.status)));
    auto books = read_xlsx(bytes);
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        const Caso &c = casos[i];
        SCOPED_TRACE("status '" + c.status + "'");
        const json sh = sheet(books[i], "Ruptura de Estoque");
        // The search text includes the phrases on either side of the sentence, so its place in the
        // legend and its separators are checked, not just its presence.
        EXPECT_NE(text(sh, "A2").find("|  Amarelo = risco medio  |  " + c.legenda + "Ordenado"),
                  std::string::npos);
        EXPECT_EQ((std::vector<std::string>{text(sh, "F4"), text(sh, "F5"), text(sh, "F7")}),
                  c.celulas);
        const json nao = sheet(books[i], "Paginas Nao Identificadas");
        // With "sim" an unmatched page still says "Nao": the store has the feature, but there is
        // no active product on that page to offer it on.
        EXPECT_EQ(text(nao, "B4"), c.nao_identificada);
        EXPECT_EQ(text(nao, "B5"), c.nao_identificada);
        EXPECT_EQ(cell(nao, "B4")["bold"], c.status == "sim");
        const std::string legenda = text(nao, "A2");
        // The explanation gains its middle sentence just for "sim". The other statuses join the
        // first and last sentences directly.
        EXPECT_EQ(legenda,
                  std::string("Geralmente e produto fora de linha, pagina removida ou URL "
                              "trocada.") +
                      (c.status == "sim"
                           ? " Como nao ha mais um produto ativo nessa pagina, tambem nao existe "
                             "avisa-me disponivel para quem procura por ela."
                           : "") +
                      " Vale conferir manualmente antes de descartar.");
    }
}

// A result with no lines, categories, pages or channels must still give a workbook that opens and
// explains itself, with zeros and fallback texts in place of data.
TEST_F(Planilha, EmptyResultStillHasTheStockOutSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    StockOutResult vazio;
    vazio.resumo.avisa_me_status = "sim";
    const json book = read_xlsx(montar_excel_ruptura("Loja", vazio, 5, "Loja", relogio()));
    EXPECT_EQ(sheet_names(book),
              (std::vector<std::string>{"Resumo", "Ruptura de Estoque", "Categorias",
                                        "Legenda e Como Calculamos"}));
    const json sh = sheet(book, "Ruptura de Estoque");
    EXPECT_NE(text(sh, "A1").find("|  0 paginas com procura ativa  |"), std::string::npos);
    EXPECT_NE(text(sh, "A1").find("Periodo: conforme arquivos importados"), std::string::npos);
    // The header row is written even without lines below it.
    EXPECT_EQ(text(sh, "A3"), "#");
    EXPECT_EQ(text(sh, "P3"), "Endereco da Pagina");
    EXPECT_EQ(value(sh, "A4"), json());
    const json r = sheet(book, "Resumo");
    expect_kv(r, 9, "Produtos ativos no catalogo", 0, false, "#,##0");
    // The catalogue has no products here, and the share must still read 0,0% and not the result of
    // a division by zero.
    expect_kv(r, 10, "Sem estoque (ruptura total)", "0  (0,0%)", true);
    expect_band(r, 22, "IMPACTO FINANCEIRO");
    EXPECT_EQ(text(r, "A23").substr(0, 28), "Nao calculado nesta analise.");
    EXPECT_EQ(value(r, "A24"), json());
    EXPECT_EQ(value(r, "A25"), json()) << "no categories block";
    // With no categories the footer follows the note on row 23 after the usual two blank rows,
    // with no empty heading in between.
    EXPECT_EQ(value(r, "A26"), "Gerado pelo sistema Morvelta  |  Morvelta | Quendral");
    EXPECT_EQ(text(sheet(book, "Categorias"), "A1"),
              "Loja  |  Estoque por Categoria (catalogo completo)  |  0 categorias  |  "
              "10/03/2024 02:30");
}

// The readers' warnings stand right after the period, one merged row each, and push every later
// block down; without warnings the sheet is as before (the tests above).
TEST_F(Planilha, SummaryShowsTheReadersWarningsAfterThePeriod) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // The second warning contains quotes and brackets, which must come through the workbook's XML
    // unchanged.
    StockOutResult r = resultado("sim");
    r.avisos = {"Nada foi lido do arquivo do GA ga.csv: ele nao tem coluna de pagina nem de canal "
                "(colunas encontradas: Coisa, Outra). A analise seguiu sem o GA. Exporte o "
                "relatorio Aquisicao de trafego ou Paginas e telas do GA4.",
                "3 linhas do arquivo do GA ga.csv sem pagina (\"(not set)\" ou em branco) "
                "ficaram fora da analise."};
    const json s = sheet(read_xlsx(livro(r)), "Resumo");
    expect_kv(s, 5, "Trafego (Search Console / GA)", "01/01/2024 a 31/01/2024");
    // The warnings start on row 8, where the catalogue heading stands without them. The heading,
    // two warnings and a blank row take four rows, so the catalogue moves to 12 and the financial
    // block from 22 to 26.
    expect_band(s, 8, "AVISOS DA LEITURA DOS ARQUIVOS");
    for (int i = 0; i < 2; ++i) {
        // Inside this loop the name ref is a string and hides the helper ref(column, row) that
        // other tests call.
        const std::string ref = "A" + std::to_string(9 + i);
        EXPECT_EQ(value(s, ref), r.avisos[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(merged(s, ref + ":B" + std::to_string(9 + i)));
        EXPECT_TRUE(cell(s, ref)["wrap"]);
        EXPECT_EQ(cell(s, ref)["color"], "8B0000");
    }
    EXPECT_GE(height(s, 9), 45) << "a long warning gets the lines it needs";
    EXPECT_EQ(value(s, "A11"), json());
    expect_band(s, 12, "SAUDE DO CATALOGO");
    expect_kv(s, 13, "Produtos ativos no catalogo", 80, false, "#,##0");
    expect_band(s, 26, "IMPACTO FINANCEIRO");
}

// Covers the three smaller data sheets from one workbook. They share a layout, title on row 1,
// legend on row 2, header on row 3 and data from row 4, and differ in sorting, formats and
// highlights.
TEST_F(Planilha, CategoriesUnmatchedAndChannelSheets) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json book = read_xlsx(livro(resultado("nao")));
    const json c = sheet(book, "Categorias");
    expect_title(c,
                 "Loja Ação  |  Estoque por Categoria (catalogo completo)  |  6 categorias  |  "
                 "10/03/2024 02:30",
                 "A1:I1");
    expect_legend(c,
                  "Visao geral do estoque agrupado por categoria, independente de trafego. Ajuda "
                  "a decidir onde priorizar reposicao. Categorias com poucos SKUs podem mostrar "
                  "percentuais menos representativos.",
                  "A2:I2");
    expect_table(c, 3,
                 {"Categoria", "SKUs Total", "Sem Estoque", "Critico", "Alerta", "Baixo", "OK",
                  "% Sem Estoque", "% Em Risco"},
                 {30, 11, 12, 10, 10, 10, 8, 14, 12});
    EXPECT_EQ(row_texts(c, 4, 9),
              (std::vector<std::string>{"Cat 0", "10", "5", "1", "1", "1", "2", "0.5", "0.75"}));
    // Bands alternate from the first data row, grey and then white, with no link to the values.
    expect_row_fill(c, 4, 9, "F4F6F7");
    expect_row_fill(c, 5, 9, "FFFFFF");
    EXPECT_EQ(height(c, 4), 14);
    EXPECT_EQ(cell(c, "H4")["fmt"], "0.0%");
    EXPECT_EQ(cell(c, "I4")["fmt"], "0.0%");
    EXPECT_TRUE(cell(c, "H4")["bold"]);
    EXPECT_EQ(cell(c, "H4")["color"], "8B0000");
    EXPECT_TRUE(cell(c, "H5")["bold"]) << "0.4 is high";
    // "Cat 2" has a share of 0.3 and is not emphasised, so together with the 0.4 above it the
    // check places the limit between the two.
    EXPECT_FALSE(cell(c, "H6")["bold"]);
    EXPECT_EQ(cell(c, "A4")["h"], "left");
    EXPECT_EQ(cell(c, "B4")["h"], "center");

    const json n = sheet(book, "Paginas Nao Identificadas");
    EXPECT_EQ(text(n, "A1"), "Paginas com procura que nao bateram com nenhum produto ativo no "
                             "catalogo  |  2 paginas");
    EXPECT_TRUE(merged(n, "A1:D1"));
    EXPECT_EQ(cell(n, "A1")["size"], 11.0);
    EXPECT_TRUE(merged(n, "A2:E2"));
    EXPECT_EQ(height(n, 2), 28);
    expect_table(
        n, 3, {"Pagina", "Avisa-me Ativo", "Cliques (Busca)", "Impressoes (Busca)", "Sessoes (GA)"},
        {56, 16, 16, 16, 14}); // "Loja sem avisa-me" needs 16 of the notify-me column's 15
    // Fractions are dropped on this sheet as well: 9.7, 120.2 and 3.9 appear as 9, 120 and 3.
    EXPECT_EQ(row_texts(n, 4, 5), (std::vector<std::string>{"https://loja.example/velho/p",
                                                            "Loja sem avisa-me", "9", "120", "3"}));
    expect_row_fill(n, 4, 5, "F4F6F7");
    expect_row_fill(n, 5, 5, "FFFFFF");

    const json g = sheet(book, "Contexto de Trafego (GA)");
    EXPECT_EQ(text(g, "A1"), "Sessoes por canal no periodo importado do GA  |  02/01/2024 a "
                             "30/01/2024");
    EXPECT_TRUE(merged(g, "A1:E1"));
    EXPECT_EQ(cell(g, "A1")["size"], 11.0);
    expect_legend(g,
                  "Contexto do periodo. Este relatorio e por canal, nao por produto, entao nao "
                  "entra no cruzamento acima, so ajuda a entender o peso da busca organica.",
                  "A2:E2");
    expect_table(g, 3,
                 {"Canal", "Sessoes", "Usuarios Ativos", "Receita Total (R$)", "% das Sessoes"},
                 {26, 14, 16, 18, 14});
    // Channels are sorted by sessions, largest first. The total is 600, so the shares are 300 /
    // 600 = 50, 200 / 600 = 33.3 and 100 / 600 = 16.7.
    EXPECT_EQ(row_texts(g, 4, 5),
              (std::vector<std::string>{"Organic Search", "300", "250", "1234.57", "50"}));
    EXPECT_EQ(row_texts(g, 5, 5),
              (std::vector<std::string>{"Direct", "200", "150", "99.99", "33.3"}));
    // The revenue of 10.125 lies halfway between two cents and goes to the even one, 10.12.
    EXPECT_EQ(row_texts(g, 6, 5),
              (std::vector<std::string>{"Pesquisa orgânica", "100", "80", "10.12", "16.7"}));
    // The organic channel takes a blue fill, bold and blue text over its whole row in place of the
    // band colour.
    expect_row_fill(g, 4, 5, "D6EAF8");
    for (int col = 1; col <= 5; ++col) {
        EXPECT_TRUE(cell(g, ref(col, 4))["bold"]);
        EXPECT_EQ(cell(g, ref(col, 4))["color"], "1A5276");
    }
    expect_row_fill(g, 5, 5, "FFFFFF");
    expect_row_fill(g, 6, 5, "F4F6F7"); // "Pesquisa orgânica" is banded, not highlighted
    EXPECT_FALSE(cell(g, "A6")["bold"]);
    EXPECT_EQ(cell(g, "D5")["fmt"], "R$ #,##0.00");
    // The share is stored already multiplied by 100, so the percent sign is a quoted literal in
    // the format. A plain percent format would multiply again and show 33.3 as 3330.0%.
    EXPECT_EQ(cell(g, "E5")["fmt"], "0.0\"%\"");
}

// With zero sessions in total the share must be 0 and not an invalid number from 0 / 0. The
// missing period leaves the title ending right after its separator.
TEST_F(Planilha, ChannelShareWithNoSessions) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    StockOutResult r = resultado("sim");
    r.canais_ga = {{"Direct", 0, 0, 0, 0}};
    r.periodo_ga.reset();
    const json g = sheet(read_xlsx(livro(r)), "Contexto de Trafego (GA)");
    EXPECT_EQ(text(g, "A1"), "Sessoes por canal no periodo importado do GA  |  ");
    EXPECT_EQ(text(g, "E4"), "0");
}

// Checks the explanatory sheet, where each topic is a title row, a merged text row and a blank
// row.
TEST_F(Planilha, LegendSheet) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json l = sheet(read_xlsx(livro(resultado("sim"))), "Legenda e Como Calculamos");
    EXPECT_FALSE(l["gridlines"]);
    EXPECT_NEAR(width(l, "A"), 95, 0.02);
    EXPECT_NEAR(width(l, "B"), 20, 0.02);
    json t = cell(l, "A1");
    EXPECT_EQ(t["v"], "Legenda e Como Calculamos");
    EXPECT_EQ(t["fill"], "0F1117");
    EXPECT_TRUE(t["bold"]);
    EXPECT_EQ(t["size"], 13.0);
    EXPECT_EQ(t["h"], "left");
    EXPECT_TRUE(t["wrap"]);
    EXPECT_EQ(height(l, 1), 34);
    EXPECT_TRUE(merged(l, "A1:B1"));
    const std::vector<std::string> titulos = {"O que e ruptura de estoque",
                                              "Ruptura total (risco alto)",
                                              "Ruptura parcial (risco medio)",
                                              "Estoque baixo (risco medio)",
                                              "Estoque saudavel",
                                              "Avisa-me Ativo",
                                              "Paginas de categoria",
                                              "Cliques em Risco",
                                              "% dos cliques em produtos com risco",
                                              "Indicadores financeiros",
                                              "Limite de estoque"};
    for (std::size_t i = 0; i < titulos.size(); ++i) {
        // Topics repeat each three rows from row 3: index 0 has its title on 3 and its text on 4,
        // and index 10 has them on 33 and 34. Adding a topic in the middle moves the texts checked
        // by address below.
        const int row = 3 + 3 * int(i);
        EXPECT_EQ(text(l, ref(1, row)), titulos[i]);
        json ti = cell(l, ref(1, row)), tx = cell(l, ref(1, row + 1));
        EXPECT_TRUE(ti["bold"]);
        EXPECT_EQ(ti["size"], 11.0);
        EXPECT_EQ(ti["color"], "1A5276");
        EXPECT_EQ(ti["va"], "top");
        EXPECT_EQ(tx["size"], 10.0);
        EXPECT_EQ(tx["color"], "333333");
        EXPECT_TRUE(tx["wrap"]);
        EXPECT_EQ(tx["va"], "top");
        // 44 high, or as many lines as the text takes: "Avisa-me Ativo" takes six
        if (titulos[i] == "Avisa-me Ativo")
            EXPECT_EQ(height(l, row + 1), 75.75);
        else
            EXPECT_EQ(height(l, row + 1), 44) << titulos[i];
        EXPECT_TRUE(merged(l, "A" + std::to_string(row + 1) + ":B" + std::to_string(row + 1)));
        // The row after each text stays empty, the last topic's included.
        EXPECT_EQ(value(l, ref(1, row + 2)), json());
    }
    EXPECT_EQ(text(l, "A4"), "E quando um produto fica sem unidades disponiveis mas continua "
                             "recebendo buscas ou visitas no site. Isso e venda perdida, e as "
                             "vezes tambem prejudica o posicionamento da pagina nas buscas.");
    EXPECT_EQ(text(l, "A34"), "Definido na tela antes de rodar a analise. So afeta a situacao "
                              "'Estoque baixo' -- ruptura total e parcial sempre aparecem, "
                              "independente do limite escolhido.");
}

/// The header row of a "Modelo" sheet (row 3, no frozen panes) and its widths.
void expect_model_header(const json &m, const std::vector<std::string> &headers,
                         const std::vector<double> &widths) {
    EXPECT_EQ(row_texts(m, 3, 5), headers);
    for (int c = 1; c <= 5; ++c) {
        // Columns count from 1 and the widths from 0, hence the c - 1. The tolerance absorbs the
        // rounding of widths stored in the file.
        EXPECT_NEAR(width(m, col_letter(c)), widths[std::size_t(c - 1)], 0.02) << c;
        EXPECT_EQ(cell(m, ref(c, 3))["fill"], "1A1A2E");
        EXPECT_TRUE(cell(m, ref(c, 3))["bold"]);
    }
    EXPECT_EQ(height(m, 3), 22);
}

// Checks what the two templates have in common in a loop, and then the texts, widths and formats
// that belong to each.
TEST(Modelos, InstructionsAndModelSheets) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    auto books = read_xlsx({montar_modelo_search_console(), montar_modelo_analytics()});
    const json &sc = books[0], &ga = books[1];
    // The loop goes over pointers to the two books, so the JSON is not copied.
    for (const json *b : {&sc, &ga}) {
        EXPECT_EQ(sheet_names(*b), (std::vector<std::string>{"Instrucoes", "Modelo"}));
        EXPECT_EQ((*b)["properties"]["creator"], "Quendral");
        const json &m = sheet(*b, "Modelo");
        EXPECT_EQ(m["freeze"], json()) << "no frozen panes";
        EXPECT_TRUE(merged(m, "A1:E1"));
        EXPECT_EQ(cell(m, "A1")["size"], 12.0);
        EXPECT_TRUE(merged(m, "A2:E2"));
        EXPECT_FALSE(cell(m, "A2")["wrap"]);
        EXPECT_EQ(cell(m, "A2")["fill"], "FFF9E6");
        EXPECT_EQ(cell(m, "A3")["fill"], "1A1A2E");
        expect_row_fill(m, 4, 5, "F4F6F7");
        expect_row_fill(m, 5, 5, "FFFFFF");
        EXPECT_EQ(cell(m, "A4")["h"], "left");
        EXPECT_EQ(cell(m, "B4")["h"], "center");
        const json &in = sheet(*b, "Instrucoes");
        EXPECT_FALSE(in["gridlines"]);
        EXPECT_NEAR(width(in, "A"), 95, 0.02);
        EXPECT_NEAR(width(in, "B"), 20, 0.02);
        EXPECT_EQ(cell(in, "A1")["fill"], "0F1117");
        EXPECT_EQ(cell(in, "A1")["h"], "left");
        EXPECT_EQ(height(in, 1), 34);
        json passo = cell(in, "A3");
        EXPECT_EQ(passo["size"], 11.0);
        EXPECT_TRUE(passo["wrap"]);
        EXPECT_EQ(passo["va"], "top");
        EXPECT_EQ(height(in, 3), 30);
        EXPECT_TRUE(merged(in, "A3:B3"));
        // Steps stand on odd rows with a blank row between them, which puts step 4 on row 9.
        EXPECT_EQ(value(in, "A4"), json());
    }

    const json &msc = sheet(sc, "Modelo"), &isc = sheet(sc, "Instrucoes");
    EXPECT_EQ(text(isc, "A1"), "Como exportar do Search Console");
    EXPECT_EQ(text(isc, "A3"),
              "1. Abra o Search Console do site e va em Desempenho, no menu da esquerda.");
    EXPECT_EQ(text(isc, "A9").substr(0, 40), "4. Suba esse arquivo direto no Morvelta,");
    EXPECT_EQ(value(isc, "A10"), json());
    EXPECT_EQ(value(isc, "A11"), json());
    // The note comes three rows after the last step: row 12 after step 4 on row 9, and row 14 in
    // the other template, whose last step is on row 11.
    json nota = cell(isc, "A12");
    EXPECT_EQ(text(isc, "A12").substr(0, 47), "Dica: escolha o mesmo periodo nos dois arquivos");
    EXPECT_TRUE(nota["italic"]);
    EXPECT_EQ(nota["size"], 10.0);
    EXPECT_EQ(nota["color"], "555555");
    EXPECT_EQ(nota["fill"], "FFF9E6");
    EXPECT_EQ(height(isc, 12), 46);
    EXPECT_EQ(text(msc, "A1"), "Modelo de planilha: Search Console (Paginas)");
    EXPECT_EQ(text(msc, "A2"), "Coluna obrigatoria: Pagina. As demais ajudam a priorizar, mas "
                               "nao sao obrigatorias.");
    expect_model_header(msc, {"Pagina", "Cliques", "Impressoes", "CTR", "Posicao"},
                        {58, 12, 14, 10, 12});
    EXPECT_EQ(row_texts(msc, 4, 5).at(1), "128");
    // The example must be a full address with a product path, the form the reader test for this
    // template starts from. The host in the middle is not fixed by these checks.
    EXPECT_NE(text(msc, "A4").find("/nome-do-produto-exemplo/p"), std::string::npos);
    EXPECT_EQ(text(msc, "A4").substr(0, 8), "https://");
    // The CTR is stored as a fraction and the percent format shows it as 2.86%, which the reader
    // takes back without converting.
    EXPECT_EQ(row_texts(msc, 5, 5).at(3), "0.0286");
    EXPECT_EQ(cell(msc, "D4")["fmt"], "0.00%");

    const json &mga = sheet(ga, "Modelo"), &iga = sheet(ga, "Instrucoes");
    EXPECT_EQ(text(iga, "A1"), "Como exportar do GA (Google Analytics)");
    EXPECT_EQ(text(iga, "A11").substr(0, 12), "Alternativa:");
    EXPECT_EQ(text(iga, "A14").substr(0, 44), "O relatorio por canal nao tem URL de produto");
    expect_model_header(
        mga, {"Canal", "Sessoes", "Usuarios Ativos", "Receita Total", "Taxa de Engajamento"},
        {22, 12, 16, 16, 18});
    // The third example row. Engagement is the fraction 0.55, shown as 55% by its format.
    EXPECT_EQ(row_texts(mga, 6, 5),
              (std::vector<std::string>{"Paid Search", "9100", "6800", "38700", "0.55"}));
    EXPECT_EQ(cell(mga, "D4")["fmt"], "R$ #,##0.00");
    EXPECT_EQ(cell(mga, "E4")["fmt"], "0%");
}

// Calls the sheet builder directly, as both templates have a note and so do not reach the case
// without one.
TEST(Modelos, InstructionsWithoutNote) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    reports::Workbook book;
    _aba_instrucoes(book, "Titulo", {"Um", "Dois"}, std::nullopt);
    const json in = sheet(read_xlsx(book.finish()), "Instrucoes");
    EXPECT_EQ(text(in, "A3"), "Um");
    EXPECT_EQ(text(in, "A5"), "Dois");
    // The last used row is that of the second step, which proves that no empty but formatted note
    // row was written.
    EXPECT_EQ(in["max_row"], 5);
}

// The workbook (every sheet) and both templates open in LibreOffice without a repair: one
// headless start converts them, with a private profile folder so parallel runs do not clash.
TEST_F(Planilha, LibreOfficeConvertsWorkbookAndTemplates) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    // An empty path means that the program was not found, and the test is then skipped and not
    // failed.
    const std::string lo = test_support::soffice();
    if (lo.empty())
        GTEST_SKIP() << "LibreOffice is not installed (make deps installs it)";
    // Holds the inputs and the converted files, so it has to live until the last size check.
    TempDir dir;
    const std::vector<std::string> files = {
        dir.write("ruptura.xlsx", livro(resultado("sim"))).string(),
        dir.write("ruptura_vazia.xlsx", livro(StockOutResult{})).string(),
        dir.write("modelo_sc.xlsx", montar_modelo_search_console()).string(),
        dir.write("modelo_ga.xlsx", montar_modelo_analytics()).string(),
    };
    // The converted files are looked up in this subfolder, under the name of each source with the
    // extension pdf.
    const auto out = dir.path() / "pdf";
    int status = 0;
    const std::string log = test_support::convert_to_pdf(lo, dir, files, 180, status);
    // A plain expectation, so the loop below still runs and names the file that is missing.
    EXPECT_EQ(status, 0) << log;
    for (const char *name :
         {"ruptura.pdf", "ruptura_vazia.pdf", "modelo_sc.pdf", "modelo_ga.pdf"}) {
        const auto pdf = out / name;
        ASSERT_TRUE(std::filesystem::exists(pdf)) << name << "\n" << log;
        // A file can exist and still hold next to nothing, so a minimum size is asked for as well.
        EXPECT_GT(std::filesystem::file_size(pdf), 1000u) << name;
    }
}

// Each range starts at the header on row 3 and ends at the last data row: six lines give 9, six
// categories 9, two pages 5 and three channels 6. A range one row short would leave the last line
// out of the filter.
TEST_F(Planilha, DataSheetsFilterTheirRowsAndPrintOnePageWide) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const json book = read_xlsx(livro(resultado("nao")));
    expect_filter_and_print(sheet(book, "Ruptura de Estoque"), "A3:P9", 3);
    expect_filter_and_print(sheet(book, "Categorias"), "A3:I9", 3);
    expect_filter_and_print(sheet(book, "Paginas Nao Identificadas"), "A3:E5", 3);
    expect_filter_and_print(sheet(book, "Contexto de Trafego (GA)"), "A3:E6", 3);
    // the summary and the legend have no table to filter, but print as the tables do
    for (const char *nome : {"Resumo", "Legenda e Como Calculamos"}) {
        const json sh = sheet(book, nome);
        EXPECT_TRUE(sh["autofilter"].is_null()) << nome;
        EXPECT_EQ(sh["print"]["orientation"], "landscape") << nome;
        EXPECT_TRUE(sh["print"]["fit_to_page"]) << nome;
        EXPECT_EQ(sh["print"]["fit_width"], 1) << nome;
        EXPECT_EQ(sh["print"]["fit_height"], 0) << nome;
        // These sheets repeat row 1 on each printed page, as they have no table header to repeat.
        EXPECT_EQ(sh["print"]["title_rows"], "$1:$1") << nome;
    }
}

} // namespace
} // namespace morvelta::ruptura

namespace morvelta::ruptura {
namespace {

// Excel keeps at most 32,767 characters in a cell: a longer page address is cut, with a note
// saying so, instead of failing the whole workbook; one that fits is written whole.
TEST_F(Planilha, AddressesPastTheCellLimitAreCutAndSaySo) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    StockOutResult r = resultado("nao");
    // The site prefix has 21 characters, so this address is exactly 32,767 long, the longest that
    // may be written whole.
    const std::string cabe = "https://loja.example/" + std::string(32767 - 21, 'a');
    const std::string longo = "https://loja.example/" + std::string(40000, 'b');
    r.nao_encontrados = {{longo, 9, 120, 3}, {cabe, 8, 100, 2}};
    // "/" and "/p" bring the path to 50,003 characters, the number its note must quote. It belongs
    // to the first line, so it lands on row 4.
    r.linhas.front().caminho = "/" + std::string(50000, 'c') + "/p";
    const json book = read_xlsx(livro(r));

    const json n = sheet(book, "Paginas Nao Identificadas");
    // The length is that of the uncut address, 21 + 40000, with a dot for the thousands.
    const std::string nota =
        " [endereco cortado: tinha 40.021 caracteres, e uma celula do Excel guarda ate 32.767]";
    const std::string cortado = text(n, "A4");
    EXPECT_EQ(cortado.size(), 32767u);
    // The note takes its room from the address, not from beyond the limit: the text kept is 32,767
    // less the length of the note. Both are plain ASCII, so bytes and characters count the same
    // here.
    EXPECT_EQ(cortado, longo.substr(0, 32767 - nota.size()) + nota);
    EXPECT_EQ(text(n, "A5"), cabe);
    EXPECT_EQ(row_texts(n, 4, 5).back(), "3") << "the rest of the row is written";

    const json s = sheet(book, "Ruptura de Estoque");
    const std::string caminho = text(s, "P4");
    // The same rule holds on the main sheet, so the cut is not particular to the unmatched pages.
    EXPECT_EQ(caminho.size(), 32767u);
    EXPECT_TRUE(caminho.ends_with("tinha 50.003 caracteres, e uma celula do Excel guarda ate "
                                  "32.767]"))
        << caminho.substr(caminho.size() - 100);
}

} // namespace
} // namespace morvelta::ruptura
