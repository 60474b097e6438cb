/*
 * Turns a finished `StockOutResult` into an Excel workbook and returns it as a string of bytes.
 * `montar_excel_ruptura` takes one time stamp, then calls the `aba_` functions in turn, and the
 * order of those calls is the order of the tabs. Each of them adds its own sheet and walks down it
 * with a row counter, with rows and columns numbered from 1. The figures arrive already computed:
 * what is done here is choosing texts and colours, rounding for display, and working out the
 * channel shares. The client's "avisa-me" setting, read by `avisa_me`, changes wording and colours
 * on several sheets. Sheets for optional data are left out when the result has nothing for them.
 */
#include "ruptura/planilha.h"

#include "common/calendar_time.h"
#include "common/clock.h"
#include "common/rounding.h"
#include "common/text.h"
#include "domain/estoque.h"
#include "ruptura/analise.h"
#include "ruptura/detail/planilha_comum.h"
#include "ruptura/detail/planilha_vendas.h"
#include "ruptura/leitores.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <numeric>

namespace morvelta::ruptura {

namespace {

using namespace detail;
using reports::_fn;
using reports::Cell;
using reports::Column;
using reports::COR_DESTAQUE;
using reports::MARCA_AUTOR;
using reports::MONEY_FORMAT;
using reports::Table;

// Three states rather than a bool, because "the shop has no such feature" and "nobody has told us"
// lead to different texts on the sheets.
enum class AvisaMe { sim, nao, nao_informado };

// Compares the stored status exactly. An empty text, "Sim" with a capital or any other spelling
// falls through to `nao_informado`, so an unknown value is never reported as a yes or a no.
AvisaMe avisa_me(const StockOutResult &r) {
    if (r.resumo.avisa_me_status == "sim")
        return AvisaMe::sim;
    if (r.resumo.avisa_me_status == "nao")
        return AvisaMe::nao;
    return AvisaMe::nao_informado;
}

/// The generation stamp of this workbook: the machine's local time (not BRT), day/month/year
/// hours:minutes.
std::string carimbo_local(std::chrono::system_clock::time_point agora) {
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    const std::tm local = local_tm(t);
    // The formatted stamp takes 16 characters plus the terminator, so 32 bytes leave room. The
    // result of `strftime` is not checked, so a longer format has to come with a larger buffer.
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &local);
    return buf;
}

// Excel holds at most 32,767 characters in a cell, and the writer refuses a longer text.
constexpr std::size_t MAX_CARACTERES_CELULA = 32767;

// Counts UTF-8 characters, not bytes, by skipping the continuation bytes, whose top two bits are
// 10. An "é" is stored as C3 A9: C3 is counted, A9 & C0 gives 80 and is not, so the letter counts
// once.
std::size_t caracteres(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// A page address as a cell can hold it: whole when it fits, else its start and a note that
/// says how long it was.
std::string endereco_na_celula(const std::string &endereco) {
    // Measured in characters because the cell limit is too. Comparing `endereco.size()` would cut
    // accented addresses that still fit.
    const std::size_t n = caracteres(endereco);
    if (n <= MAX_CARACTERES_CELULA)
        return endereco;
    const std::string nota =
        " [endereco cortado: tinha " + inteiro_br(static_cast<std::int64_t>(n)) +
        " caracteres, e uma celula do Excel guarda ate " + inteiro_br(MAX_CARACTERES_CELULA) + "]";
    // The room for the note is taken off the limit before cutting, so start and note together stay
    // within it. The note has to remain plain ASCII: only then is `nota.size()`, a count of bytes,
    // also its number of characters.
    return utf8_prefix(endereco, MAX_CARACTERES_CELULA - nota.size()) + nota;
}

// The Search Console period wins. When both periods are known and differ, only that one is shown;
// the Analytics period is used when the search export gave none, and a fixed phrase when neither
// did.
std::string periodo_trafego(const StockOutResult &r) {
    if (r.periodo_busca)
        return *r.periodo_busca;
    if (r.periodo_ga)
        return *r.periodo_ga;
    return "conforme arquivos importados";
}

// Counts show "." between thousands, as the composed texts beside them do ("13.734").
constexpr std::string_view CONTAGEM = "#,##0";

// Opens a bracket that `depois` has to close. The default does just that, while a caller that
// passes its own ending must include the bracket, as " dos perdidos)" does further down.
std::string contagem_pct(std::int64_t n, double fracao, std::string_view depois = ")") {
    return inteiro_br(n) + "  (" + pct_texto(fracao) + std::string(depois);
}

// ---- Resumo --------------------------------------------------------------------------------

void aba_resumo(reports::Workbook &book, const std::string &cliente, const StockOutResult &r,
                const std::string &plataforma, const std::string &carimbo) {
    const StockOutSummary &s = r.resumo;
    Sheet sh = book.add_sheet("Resumo");
    reports::W(sh, {42, 34});
    sh.print_landscape_one_page_wide(1);
    reports::_titulo(sh, cliente + "  |  Ruptura de Estoque  |  Resumo  |  Gerado: " + carimbo, 2);
    sh.height(2, 30);
    reports::_legenda(sh, 2,
                      "Cruzamento entre o estoque atual da " + plataforma +
                          " e o trafego do periodo importado (Search Console e GA). O "
                          "significado de cada numero esta na aba Legenda.",
                      2, true);

    // `row` is the next free row. Each helper writes at it and returns where to go on, so its
    // result has to be assigned back; dropping it would make the next block overwrite the last
    // one. The bare `++row` steps leave an empty line between blocks.
    int row = 4;
    row = reports::_secao(sh, row, "PERIODO", 2);
    row = reports::_linha_kv(sh, row, "Trafego (Search Console / GA)", periodo_trafego(r));
    row = reports::_linha_kv(sh, row, "Pedidos " + plataforma + " (financeiro)",
                             r.periodo_pedidos.value_or("Nao informado nesta analise"));
    row = linhas_origem(sh, row, r);
    ++row;

    // What could not be read stands above the figures it weakens.
    if (!r.avisos.empty()) {
        row = reports::_secao(sh, row, "AVISOS DA LEITURA DOS ARQUIVOS", 2);
        // Made once before the loop and shared by all warnings, since they look alike.
        lxw_format *aviso = formato(sh, "FDEDEC", HAlign::esquerda, _fn(false, "8B0000", 10), {},
                                    true, VAlign::topo);
        // Excel does not fit row heights to merged cells, so the height is estimated from the
        // length. A warning of 200 bytes gives 1 + 200 / 80 = 3 lines, hence 45 points. `size()`
        // counts bytes, so accented text is estimated slightly long, which leaves spare room
        // instead of hiding text.
        for (const std::string &a : r.avisos) {
            // about 80 characters a line over the two columns
            const std::size_t linhas = 1 + a.size() / 80;
            sh.height(row, 15.0 * static_cast<double>(linhas));
            sh.merge(row, 1, 2, a, aviso);
            ++row;
        }
        ++row;
    }

    const AvisaMe am = avisa_me(r);
    row = reports::_secao(sh, row, "SAUDE DO CATALOGO", 2);
    row = reports::_linha_kv(sh, row, "Produtos ativos no catalogo", s.catalogo_total_produtos,
                             CONTAGEM);
    row = reports::_linha_kv(sh, row, "Sem estoque (ruptura total)",
                             contagem_pct(s.catalogo_sem_estoque, s.pct_catalogo_sem_estoque), {},
                             true);
    row = reports::_linha_kv(sh, row, "Em algum nivel de risco",
                             contagem_pct(s.catalogo_em_risco, s.pct_catalogo_em_risco));
    // The count is shown only when the shop is marked as having the feature. In the other two
    // cases a sentence takes its place, so that a number is not read as a fact about a shop
    // without it. Each branch makes a single `_linha_kv` call.
    if (am == AvisaMe::sim)
        row = reports::_linha_kv(
            sh, row, "Com avisa-me ativo (ao menos 1 variacao sem estoque)",
            contagem_pct(s.catalogo_avisame_ativo, s.pct_catalogo_avisame_ativo), {}, true);
    else if (am == AvisaMe::nao)
        row = reports::_linha_kv(sh, row, "Avisa-me",
                                 "Esta loja nao tem esse recurso (marcado no cadastro do cliente)");
    else
        row = reports::_linha_kv(sh, row, "Avisa-me ativo",
                                 "Nao informado -- marque Sim ou Nao no cadastro do cliente");
    ++row;

    row = reports::_secao(sh, row, "TRAFEGO NO PERIODO", 2);
    row = reports::_linha_kv(sh, row, "Produtos com procura no relatorio", s.produtos_no_relatorio,
                             CONTAGEM);
    row = reports::_linha_kv(sh, row, "Paginas de categoria afetadas", s.categorias_no_relatorio,
                             CONTAGEM);
    row = reports::_linha_kv(sh, row, "Cliques em paginas de produto (total)",
                             inteiro(s.cliques_pdp_total), CONTAGEM);
    row = reports::_linha_kv(sh, row, "Cliques em produtos com risco de estoque",
                             contagem_pct(inteiro(s.cliques_pdp_risco), s.pct_cliques_pdp_risco),
                             {}, true);
    // Clicks weighted by a percentage are fractional, so the total is rounded for display, a half
    // going to the even neighbour (2.5 becomes 2, 3.5 becomes 4). It is not summed from the rows
    // of the stock-out sheet, which are rounded one by one and so need not add up to it.
    row = reports::_linha_kv(sh, row, "Cliques em risco (ponderado pelo % sem estoque)",
                             static_cast<std::int64_t>(round_half_even(s.cliques_em_risco_total)),
                             CONTAGEM);
    row = reports::_linha_kv(sh, row,
                             am == AvisaMe::sim
                                 ? "Paginas de produto nao identificadas (sem avisa-me possivel)"
                                 : "Paginas de produto nao identificadas",
                             s.paginas_nao_identificadas, CONTAGEM);
    ++row;

    row = reports::_secao(sh, row, "IMPACTO FINANCEIRO", 2);
    // Without order data the amounts are replaced by a note. Printing them anyway would show zeros
    // that look like a period without losses.
    if (s.tem_dados_financeiros) {
        row = reports::_linha_kv(sh, row, "Pedidos perdidos no periodo", s.pedidos_perdidos,
                                 CONTAGEM);
        // the lost value counts every loss reason; the stock-out part stands right below it
        row = reports::_linha_kv(sh, row, "Valor perdido (todos os motivos)", s.valor_perdido,
                                 MONEY_FORMAT, true);
        row = reports::_linha_kv(sh, row, "Valor perdido por falta de estoque",
                                 brl(s.valor_perdido_falta_estoque) + "  (" +
                                     pct_texto(s.pct_valor_perdido_falta_estoque) +
                                     " do valor perdido)");
        row = reports::_linha_kv(sh, row, "Receita faturada no periodo", s.receita_faturada,
                                 MONEY_FORMAT);
        // This share is of the number of lost orders, while the one on the stock-out value above
        // is of the lost money. The two can differ widely when a few large orders are lost.
        row = reports::_linha_kv(sh, row, "Perdidos por falta de estoque",
                                 contagem_pct(s.pedidos_perdidos_falta_estoque,
                                              s.pct_perdidos_falta_estoque, " dos perdidos)"));
        // Written as a number, not as text: the cell format multiplies by 100, so the value must
        // stay a fraction. 0.125 appears as 12.5%.
        row = reports::_linha_kv(sh, row, "Perda em relacao ao faturado", s.pct_perdido_vs_faturado,
                                 "0.0%");
    } else {
        sh.height(row, 28);
        sh.merge(
            row, 1, 2,
            "Nao calculado nesta analise. Para ver pedidos e valor perdidos, informe o "
            "periodo de pedidos na tela de Ruptura de Estoque antes de rodar.",
            formato(sh, std::nullopt, HAlign::esquerda, _fn(false, "777777", 9, true), {}, true));
        ++row;
    }
    ++row;

    // Stands outside the financial branch, so it is called with or without order data. Like the
    // other helpers it returns the next free row.
    row = bloco_vendas_perdidas(sh, row, r);
    ++row;

    // Takes the first five entries as they come. Nothing is sorted here, so the heading holds only
    // if the rollup arrives ordered by risk. An empty rollup leaves out the heading too.
    if (!r.categorias_rollup.empty()) {
        row = reports::_secao(sh, row, "CATEGORIAS COM MAIS RISCO", 2);
        for (std::size_t i = 0; i < r.categorias_rollup.size() && i < 5; ++i) {
            const CategoryRollupRow &c = r.categorias_rollup[i];
            row = reports::_linha_kv(sh, row, c.categoria,
                                     pct_texto(c.pct_sem_estoque) + " sem estoque  (" +
                                         inteiro_br(c.sku_total) + " SKUs)");
        }
        ++row;
    }
    ++row;
    sh.merge(row, 1, 2, "Gerado pelo sistema Morvelta  |  " + std::string(MARCA_AUTOR),
             formato(sh, std::nullopt, HAlign::esquerda, _fn(false, "AAAAAA", 8, true)));
}

// ---- Ruptura de Estoque --------------------------------------------------------------------

const std::vector<Column> COLUNAS_RUPTURA = {
    {"#", 5},
    {"Pagina / Produto", 34, HAlign::esquerda},
    {"Tipo", 11},
    {"Categoria", 18, HAlign::esquerda},
    {"Situacao de Estoque", 20},
    {"Avisa-me Ativo", 16},
    {"Nivel de Risco", 12},
    {"Qtd. em Estoque", 12},
    {"% Sem Estoque", 12},
    {"Cliques (Busca)", 12},
    {"Impressoes (Busca)", 13},
    {"Posicao Media", 11},
    {"Sessoes (GA)", 11},
    {"Cliques em Risco", 13},
    {"Referencia", 22, HAlign::esquerda},
    {"Endereco da Pagina", 46, HAlign::esquerda},
};

/// The formats of one risk fill, made once per sheet.
struct FormatosRisco {
    // One format for each entry of `COLUNAS_RUPTURA`, by position: `coluna[i]` belongs to sheet
    // column i + 1. The size must follow that table. If a column is added or moved, this array,
    // the special indexes in the constructor and the `sh.write` calls of `aba_ruptura` have to
    // change together.
    std::array<lxw_format *, 16> coluna{};
    // Variants for cells that need emphasis; they replace the format of their column while keeping
    // the same fill. The pointers are borrowed, and nothing in this struct frees them.
    lxw_format *ruptura_total = nullptr;
    lxw_format *avisa_sim = nullptr;
    lxw_format *nivel_alto = nullptr;
    lxw_format *nivel_medio = nullptr;
    lxw_format *risco_positivo = nullptr;

    FormatosRisco(Sheet &sh, std::string_view fill) {
        // Index 8 is "% Sem Estoque", which holds a fraction and needs the percent format. Index 1
        // is the page or product name, the one column that gets the extra flag. Alignment comes
        // from the column table, so header and cells share one definition.
        for (std::size_t i = 0; i < coluna.size(); ++i)
            coluna[i] = formato(sh, fill, COLUNAS_RUPTURA[i].align, std::nullopt,
                                i == 8 ? "0.0%" : "", i == 1);
        ruptura_total = formato(sh, fill, HAlign::centro, _fn(true, COR_DESTAQUE));
        avisa_sim = formato(sh, fill, HAlign::centro, _fn(true, "1E8449"));
        // Shares the pointer of `ruptura_total`, as `risco_positivo` does below. Restyling one of
        // the three therefore restyles all of them unless it is given a format of its own.
        nivel_alto = ruptura_total;
        nivel_medio = formato(sh, fill, HAlign::centro, _fn(true, "7B4900"));
        risco_positivo = ruptura_total;
    }
};

// Picks the row fill from the risk level, spelled without accents. The legend line of the same
// sheet explains these colours in words (orange for high, yellow for medium), so the two must be
// changed together. Any other level gets a neutral grey.
std::string_view cor_risco(const std::string &nivel) {
    if (nivel == "Alto")
        return "FFAA44";
    if (nivel == "Medio")
        return "FFE066";
    return "F4F6F7";
}

// The shop's setting decides first and the line only matters when it is `sim`. Category pages then
// get "-", as the notice belongs to a single product. A product with at least one variation at
// zero gets "Sim"; one that is merely low can still be bought and gets "Nao se aplica". The caller
// compares against the exact text "Sim" to colour the cell.
std::string celula_avisa_me(AvisaMe am, const StockOutLine &l) {
    switch (am) {
    case AvisaMe::sim:
        if (l.tipo != "Produto")
            return "-";
        return l.variacoes_zeradas > 0 ? "Sim" : "Nao se aplica";
    case AvisaMe::nao:
        return "Loja sem avisa-me";
    case AvisaMe::nao_informado:
        break;
    }
    return "Nao informado";
}

void aba_ruptura(reports::Workbook &book, const std::string &cliente, const StockOutResult &r,
                 std::int64_t limite, const std::string &carimbo) {
    Sheet sh = book.add_sheet("Ruptura de Estoque");
    reports::_titulo(sh,
                     cliente + "  |  Ruptura de Estoque  |  Periodo: " + periodo_trafego(r) +
                         "  |  " + inteiro_br(static_cast<std::int64_t>(r.linhas.size())) +
                         " paginas com procura ativa  |  " + carimbo + "  |  " +
                         std::string(MARCA_AUTOR),
                     15);
    const AvisaMe am = avisa_me(r);
    // Explains the "Avisa-me Ativo" column for this shop. Green is mentioned only in the `sim`
    // case, the only one in which `celula_avisa_me` can return "Sim".
    const char *legenda_avisa =
        am == AvisaMe::sim   ? "Verde em Avisa-me Ativo = a loja ja oferece essa alternativa  |  "
        : am == AvisaMe::nao ? "Esta loja nao tem avisa-me (marcado no cadastro do cliente)  |  "
                             : "Avisa-me nao informado no cadastro deste cliente  |  ";
    sh.height(2, 28);
    reports::_legenda(sh, 2,
                      "Limite de estoque baixo: ate " + inteiro_br(limite) +
                          " unidade(s)  |  Laranja = risco alto  |  Amarelo = risco medio  |  " +
                          legenda_avisa +
                          "Ordenado por Cliques em Risco (cliques multiplicados pelo percentual "
                          "sem estoque)  |  Detalhes de cada coluna na aba Legenda e Como "
                          "Calculamos",
                      16, true);
    Table tabela(sh, COLUNAS_RUPTURA, 3);

    // Caches the formats by fill. `cor_risco` returns one of three colours, so at most three sets
    // are made, however many lines there are; without the cache every line would ask for 19
    // formats of its own.
    std::map<std::string, FormatosRisco> por_risco;
    // Caches the quantity colours in the same way. The keys are views and not copies, so the text
    // returned by `cor_qtd` has to outlive this map.
    std::map<std::string_view, lxw_format *> por_qtd;
    auto formatos = [&](std::string_view fill) -> FormatosRisco & {
        // Looks up before inserting because the arguments of `emplace` are evaluated first:
        // calling it directly would build a whole `FormatosRisco` even for a known fill.
        // References into a `std::map` stay valid when entries are added, so returning one is
        // sound.
        auto it = por_risco.find(std::string(fill));
        if (it == por_risco.end())
            it = por_risco.emplace(std::string(fill), FormatosRisco(sh, fill)).first;
        return it->second;
    };

    int row = tabela.first_data_row();
    std::int64_t n = 0;
    // Lines are written in the order received and numbered from 1. The legend promises an order by
    // clicks at risk, so that sorting has to be done before the result gets here.
    for (const StockOutLine &l : r.linhas) {
        const FormatosRisco &f = formatos(cor_risco(l.nivel_risco));
        const auto &c = f.coluna;
        const bool produto = l.tipo == "Produto";
        sh.height(row, 15);
        sh.write(row, 1, ++n, c[0]);
        sh.write(row, 2, l.produto, c[1]);
        sh.write(row, 3, l.tipo, c[2]);
        sh.write(row, 4, l.categoria, c[3]);
        sh.write(row, 5, l.situacao, l.situacao == "Ruptura total" ? f.ruptura_total : c[4]);
        const std::string avisa = celula_avisa_me(am, l);
        sh.write(row, 6, avisa, avisa == "Sim" ? f.avisa_sim : c[5]);
        // Two fonts only: a level other than "Alto" takes the medium one.
        sh.write(row, 7, l.nivel_risco, l.nivel_risco == "Alto" ? f.nivel_alto : f.nivel_medio);
        // Tests whether there is a quantity, not whether it is above zero: a minimum of 0 is
        // written as 0, and "-" appears only when none is known.
        if (l.qtd_minima) {
            lxw_format *fq = c[7];
            // Only products are coloured by quantity. Other lines, such as category pages, keep
            // the fill of their risk level in this cell.
            if (produto) {
                const std::string_view cor = domain::cor_qtd(*l.qtd_minima);
                auto it = por_qtd.find(cor);
                if (it == por_qtd.end())
                    it = por_qtd.emplace(cor, formato(sh, cor, HAlign::centro)).first;
                fq = it->second;
            }
            sh.write(row, 8, *l.qtd_minima, fq);
        } else {
            sh.write(row, 8, "-", c[7]);
        }
        // Stays a fraction for the percent format of this column: 0.5 shows as 50.0%.
        sh.write(row, 9, l.pct_sem_estoque, c[8]);
        sh.write(row, 10, inteiro(l.cliques), c[9]);
        sh.write(row, 11, inteiro(l.impressoes), c[10]);
        // A page without an average position gets an empty cell, since a 0 would read as a ranking
        // better than first place. `blank` still applies the format, so the row's fill has no gap.
        if (l.posicao_media)
            sh.write(row, 12, *l.posicao_media, c[11]);
        else
            sh.blank(row, 12, c[11]);
        sh.write(row, 13, inteiro(l.sessoes), c[12]);
        // The emphasis looks at the unrounded value. With 0.4 clicks at risk the cell shows 0 but
        // is still highlighted, which tells it apart from a line with no risk at all.
        sh.write(row, 14, static_cast<std::int64_t>(round_half_even(l.cliques_risco)),
                 l.cliques_risco > 0 ? f.risco_positivo : c[13]);
        sh.write(row, 15, l.referencia.empty() ? std::string("-") : l.referencia, c[14]);
        // Very long addresses are shortened before writing, because a text over the cell limit
        // would be refused by the writer.
        sh.write(row, 16, endereco_na_celula(l.caminho), c[15]);
        ++row;
    }
}

// ---- Categorias ----------------------------------------------------------------------------

void aba_categorias(reports::Workbook &book, const std::string &cliente, const StockOutResult &r,
                    const std::string &carimbo) {
    Sheet sh = book.add_sheet("Categorias");
    reports::_titulo(sh,
                     cliente + "  |  Estoque por Categoria (catalogo completo)  |  " +
                         inteiro_br(static_cast<std::int64_t>(r.categorias_rollup.size())) +
                         " categorias  |  " + carimbo,
                     9);
    sh.height(2, 28);
    reports::_legenda(sh, 2,
                      "Visao geral do estoque agrupado por categoria, independente de trafego. "
                      "Ajuda a decidir onde priorizar reposicao. Categorias com poucos SKUs podem "
                      "mostrar percentuais menos representativos.",
                      9, true);
    Table tabela(sh,
                 {{"Categoria", 30, HAlign::esquerda},
                  {"SKUs Total", 11},
                  {"Sem Estoque", 12},
                  {"Critico", 10},
                  {"Alerta", 10},
                  {"Baixo", 10},
                  {"OK", 8},
                  {"% Sem Estoque", 14},
                  {"% Em Risco", 12}},
                 3);
    int row = tabela.first_data_row();
    for (const CategoryRollupRow &c : r.categorias_rollup) {
        // The band colour depends on the sheet row, so the formats are asked for again on each
        // pass of the loop.
        const std::string_view fill = reports::cor_faixa(row);
        lxw_format *texto = formato(sh, fill, HAlign::esquerda);
        lxw_format *num = formato(sh, fill, HAlign::centro);
        lxw_format *pct = formato(sh, fill, HAlign::centro, std::nullopt, "0.0%");
        lxw_format *pct_alto = formato(sh, fill, HAlign::centro, _fn(true, COR_DESTAQUE), "0.0%");
        sh.height(row, 14);
        sh.write(row, 1, c.categoria, texto);
        int col = 2;
        // The order of this list must match the headers from "SKUs Total" to "OK". `col` runs from
        // 2 to 7, and the two percentages after it use fixed columns 8 and 9, so a new count means
        // moving those as well.
        for (std::int64_t v : {c.sku_total, c.sem_estoque, c.critico, c.alerta, c.baixo, c.ok})
            sh.write(row, col++, v, num);
        // The limit is inclusive: 0.4 is highlighted, 0.39 is not. It is the same 40% from which
        // the legend sheet calls a category page high risk, so both should move together. Only
        // this column is highlighted; the share at risk keeps the plain format.
        sh.write(row, 8, c.pct_sem_estoque, c.pct_sem_estoque >= 0.4 ? pct_alto : pct);
        sh.write(row, 9, c.pct_em_risco, pct);
        ++row;
    }
}

// ---- Paginas Nao Identificadas -------------------------------------------------------------

void aba_nao_identificadas(reports::Workbook &book, const StockOutResult &r) {
    Sheet sh = book.add_sheet("Paginas Nao Identificadas");
    reports::_titulo(sh,
                     "Paginas com procura que nao bateram com nenhum produto ativo no catalogo  "
                     "|  " +
                         inteiro_br(static_cast<std::int64_t>(r.nao_encontrados.size())) +
                         " paginas",
                     4, 11);
    const AvisaMe am = avisa_me(r);
    // The legend is built in up to three parts. The middle sentence, about the missing notice,
    // makes sense only for a shop that has the feature and is added just for `sim`.
    std::string legenda = "Geralmente e produto fora de linha, pagina removida ou URL trocada.";
    if (am == AvisaMe::sim)
        legenda += " Como nao ha mais um produto ativo nessa pagina, tambem nao existe avisa-me "
                   "disponivel para quem procura por ela.";
    legenda += " Vale conferir manualmente antes de descartar.";
    sh.height(2, 28);
    reports::_legenda(sh, 2, legenda, 5, true);
    Table tabela(sh,
                 {{"Pagina", 56, HAlign::esquerda},
                  {"Avisa-me Ativo", 15},
                  {"Cliques (Busca)", 16},
                  {"Impressoes (Busca)", 16},
                  {"Sessoes (GA)", 14}},
                 3);
    // One text serves the whole sheet because it depends on the shop and not on the page. For a
    // shop with the feature it is "Nao": these pages matched no active product, so there is
    // nothing to offer a notice for.
    const char *avisa = am == AvisaMe::sim   ? "Nao"
                        : am == AvisaMe::nao ? "Loja sem avisa-me"
                                             : "Nao informado";
    int row = tabela.first_data_row();
    for (const UnmatchedPage &p : r.nao_encontrados) {
        const std::string_view fill = reports::cor_faixa(row);
        lxw_format *num = formato(sh, fill, HAlign::centro);
        sh.write(row, 1, endereco_na_celula(p.pagina), formato(sh, fill, HAlign::esquerda));
        // Highlighted only when the shop has the feature, where "Nao" is a real loss for the
        // visitor. The other two texts merely describe the setting and keep the plain format.
        sh.write(row, 2, avisa,
                 am == AvisaMe::sim ? formato(sh, fill, HAlign::centro, _fn(true, COR_DESTAQUE))
                                    : num);
        sh.write(row, 3, inteiro(p.cliques), num);
        sh.write(row, 4, inteiro(p.impressoes), num);
        sh.write(row, 5, inteiro(p.sessoes), num);
        ++row;
    }
}

// ---- Contexto de Trafego (GA) --------------------------------------------------------------

bool busca_organica(const std::string &canal) {
    // Accents go first because `ascii_lower` changes only ASCII letters. The test is on the start
    // of the name, so "Organic Search" matches with or without something after it, while "Organic
    // Social" does not.
    return ascii_lower(_sem_acento(canal)).starts_with("organic search");
}

void aba_canais(reports::Workbook &book, const StockOutResult &r) {
    Sheet sh = book.add_sheet("Contexto de Trafego (GA)");
    reports::_titulo(
        sh, "Sessoes por canal no periodo importado do GA  |  " + r.periodo_ga.value_or(""), 5, 11);
    reports::_legenda(sh, 2,
                      "Contexto do periodo. Este relatorio e por canal, nao por produto, entao "
                      "nao entra no cruzamento acima, so ajuda a entender o peso da busca "
                      "organica.",
                      5, true);
    Table tabela(sh,
                 {{"Canal", 26, HAlign::esquerda},
                  {"Sessoes", 14},
                  {"Usuarios Ativos", 16},
                  {"Receita Total (R$)", 18, HAlign::centro, true},
                  {"% das Sessoes", 14}},
                 3);
    // Sorts pointers, which leaves the constant result untouched and avoids copying rows. They
    // stay valid because `r.canais_ga` does not change while this function runs.
    std::vector<const AnalyticsChannelRow *> canais;
    for (const AnalyticsChannelRow &c : r.canais_ga)
        canais.push_back(&c);
    // Most sessions first. The stable sort keeps channels with equal sessions in the order in
    // which they were received, so the same input gives the same sheet.
    std::stable_sort(canais.begin(), canais.end(),
                     [](const auto *a, const auto *b) { return a->sessoes > b->sessoes; });
    double soma = 0;
    for (const AnalyticsChannelRow *c : canais)
        soma += c->sessoes;
    // With no sessions at all the shares would be 0 / 0, which is not a number. Dividing by 1
    // instead makes each share 0.0%.
    if (soma == 0)
        soma = 1;

    int row = tabela.first_data_row();
    for (const AnalyticsChannelRow *c : canais) {
        const bool organica = busca_organica(c->canal);
        const std::string_view fill = organica ? "D6EAF8" : reports::cor_faixa(row);
        // Left empty for the other channels, so that `formato` gets no font from here and only
        // organic search stands out, with its own fill and a bold font.
        std::optional<Font> font;
        if (organica)
            font = _fn(true, "1A5276");
        lxw_format *num = formato(sh, fill, HAlign::centro, font);
        sh.write(row, 1, c->canal, formato(sh, fill, HAlign::esquerda, font));
        sh.write(row, 2, inteiro(c->sessoes), num);
        sh.write(row, 3, inteiro(c->usuarios), num);
        sh.write(row, 4, round_decimal(c->receita, 2),
                 formato(sh, fill, HAlign::centro, font, MONEY_FORMAT));
        // Unlike the other sheets, this value is already multiplied by 100, so the percent sign is
        // quoted in the format to keep Excel from multiplying again. 30 sessions out of 120 are
        // stored as 25.0 and shown as 25.0%. Each share is rounded alone: three equal channels
        // show 33.3 each, 99.9 together.
        sh.write(row, 5, round_decimal(c->sessoes / soma * 100.0, 1),
                 formato(sh, fill, HAlign::centro, font, "0.0\"%\""));
        ++row;
    }
}

// ---- Legenda e Como Calculamos -------------------------------------------------------------

struct ItemLegenda {
    const char *titulo;
    const char *texto;
};

// Printed in this order by `aba_legenda`. The texts restate rules that live in code, such as the
// answers of `celula_avisa_me` and the 40% and 20% limits for categories, and nothing ties the two
// together: when a rule changes, its text has to be edited by hand.
const ItemLegenda LEGENDA[] = {
    {"O que e ruptura de estoque",
     "E quando um produto fica sem unidades disponiveis mas continua recebendo buscas ou visitas "
     "no site. Isso e venda perdida, e as vezes tambem prejudica o posicionamento da pagina nas "
     "buscas."},
    {"Ruptura total (risco alto)",
     "Todas as variacoes do produto (cor, tamanho etc.) estao com 0 unidades em estoque."},
    {"Ruptura parcial (risco medio)",
     "Pelo menos uma variacao do produto esta com 0 unidades, mas outras ainda tem estoque. Quem "
     "procura exatamente a variacao zerada nao consegue comprar."},
    {"Estoque baixo (risco medio)",
     "Nenhuma variacao esta zerada, mas a quantidade minima esta dentro do limite escolhido na "
     "tela (padrao: ate 5 unidades). E um alerta preventivo, antes de virar ruptura."},
    {"Estoque saudavel",
     "Quantidade acima do limite escolhido na tela. Esses produtos nao entram no relatorio."},
    {"Avisa-me Ativo",
     "Mostra se a loja ja oferece o aviso de avisar quando chegar pra aquele produto. So "
     "calculamos isso pros clientes com essa informacao marcada no cadastro (Sim ou Nao), porque "
     "nem toda loja tem esse recurso -- va em Clientes e marque Sim ou Nao pra esse relatorio "
     "calcular certo. Quando o cliente esta marcado com Sim: fica 'Sim' se o produto continua "
     "ativo no catalogo e tem ao menos uma variacao zerada (Ruptura total ou parcial), que e "
     "quando a loja mostra o aviso automaticamente; fica 'Nao se aplica' quando o produto so "
     "esta com estoque baixo, ainda disponivel para compra. Produtos que sairam do catalogo ativo "
     "(aba Paginas Nao Identificadas) nunca tem avisa-me disponivel, mesmo em lojas que tem o "
     "recurso."},
    {"Paginas de categoria",
     "Paginas de listagem/vitrine (que nao sao de um produto especifico) sao comparadas com as "
     "categorias do catalogo atual pelo nome. Quando 40% ou mais dos SKUs da categoria estao sem "
     "estoque, o risco e Alto; entre 20% e 39%, o risco e Medio; abaixo de 20% a pagina nao entra "
     "no relatorio."},
    {"Cliques em Risco",
     "Cliques da pagina multiplicados pelo percentual de estoque zerado (do produto ou da "
     "categoria). Um produto totalmente zerado conta 100% dos seus cliques; um com metade das "
     "variacoes zeradas conta metade. E a forma mais justa de priorizar: mostra onde o problema "
     "de estoque esta custando mais trafego, e nao so onde o trafego e maior."},
    {"% dos cliques em produtos com risco",
     "Do total de cliques que caem em paginas de produto reconhecidas no catalogo atual, qual "
     "fatia vai para produtos que nao estao com estoque saudavel."},
    {"Indicadores financeiros",
     "So aparecem quando o periodo de pedidos e informado na tela de Ruptura de Estoque. Pedidos "
     "perdidos e valor perdido usam o mesmo criterio da aba Pedidos Perdidos do restante do "
     "Morvelta. 'Perdidos por falta de estoque' conta so os pedidos cujo motivo de cancelamento "
     "foi falha de separacao/logistica por falta de produto."},
    {"Limite de estoque",
     "Definido na tela antes de rodar a analise. So afeta a situacao 'Estoque baixo' -- ruptura "
     "total e parcial sempre aparecem, independente do limite escolhido."},
};

void aba_legenda(reports::Workbook &book) {
    Sheet sh = book.add_sheet("Legenda e Como Calculamos");
    reports::W(sh, {95, 20});
    sh.print_landscape_one_page_wide(1);
    titulo_esquerda(sh, "Legenda e Como Calculamos");
    lxw_format *titulo = formato(sh, std::nullopt, HAlign::esquerda, _fn(true, "1A5276", 11), {},
                                 false, VAlign::topo);
    lxw_format *texto = formato(sh, std::nullopt, HAlign::esquerda, _fn(false, "333333", 10), {},
                                true, VAlign::topo);
    // Each item takes three rows: title, text and an empty one. Titles therefore fall on rows 3,
    // 6, 9 and so on, with the text right below.
    int row = 3;
    for (const ItemLegenda &item : LEGENDA) {
        sh.merge(row, 1, 2, item.titulo, titulo);
        sh.height(row + 1, 44);
        sh.merge(row + 1, 1, 2, item.texto, texto);
        row += 3;
    }
}

} // namespace

std::string montar_excel_ruptura(const std::string &cliente, const StockOutResult &resultado,
                                 std::int64_t limite, const std::string &plataforma,
                                 const reports::Clock &relogio) {
    // Read once, so that all the sheets carry the same stamp even if the minute changes while the
    // workbook is being built. An empty `relogio` means the real clock; passing one that returns a
    // fixed time makes the stamp repeatable.
    const std::string carimbo = carimbo_local(relogio ? relogio() : wall_now());
    reports::Workbook book;
    reports::_selar_autoria(book);
    aba_resumo(book, cliente, resultado, plataforma, carimbo);
    aba_ruptura(book, cliente, resultado, limite, carimbo);
    // Optional sheets are skipped when they have nothing to show, so the number of tabs varies
    // between results. The categories sheet is different: it is added even when the rollup is
    // empty, with a title that says 0.
    if (tem_aba_vendas_perdidas(resultado))
        aba_vendas_perdidas(book, cliente, resultado, carimbo);
    if (!resultado.reposicao.frase.empty()) // empty only for a result made without that step
        aba_reposicao(book, cliente, resultado, carimbo);
    aba_categorias(book, cliente, resultado, carimbo);
    if (!resultado.nao_encontrados.empty())
        aba_nao_identificadas(book, resultado);
    if (!resultado.canais_ga.empty())
        aba_canais(book, resultado);
    aba_legenda(book);
    // Has to come last, after all the sheets have been written, since it produces the bytes that
    // are returned.
    return book.finish();
}

std::string montar_excel_ruptura(const std::string &cliente, const StockOutResult &resultado,
                                 std::int64_t limite, const std::string &plataforma) {
    // The empty braces build a `Clock` that holds nothing and tests false in the overload above,
    // which then uses `wall_now`.
    return montar_excel_ruptura(cliente, resultado, limite, plataforma, {});
}

} // namespace morvelta::ruptura
