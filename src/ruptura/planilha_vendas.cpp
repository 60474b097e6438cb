/*
 * Turns an already computed StockOutResult into the workbook parts on data origin, sales lost
 * while stock was out, and SKUs to restock. Two functions add rows to a sheet the caller is
 * filling: they take a row number and return the one to go on from, so the caller must carry that
 * value forward. Two others add a sheet of their own, with title, legend and table. Nothing is
 * analysed or sorted here; in the tables, an estimate the analysis left out is shown as a dash.
 */
#include "ruptura/detail/planilha_vendas.h"

#include "common/numero_br.h"
#include "common/rounding.h"
#include "domain/estoque.h"
#include "ruptura/detail/planilha_comum.h"

namespace morvelta::ruptura::detail {

namespace {

using reports::_fn;
using reports::Column;
using reports::COR_DESTAQUE;
using reports::MONEY_FORMAT;
using reports::Table;

/// "Arquivos importados", "Google (conta conectada)", or, when they differ, each source's in the
/// label's order ("Google / arquivo").
std::string fontes_texto(const OrigemDados &o) {
    // Anything other than "google", an empty string included, reads as "arquivo".
    const auto fonte = [](const std::string &f) { return f == "google" ? "Google" : "arquivo"; };
    if (o.fonte_busca == o.fonte_ga)
        return o.fonte_busca == "google" ? "Google (conta conectada)" : "Arquivos importados";
    return std::string(fonte(o.fonte_busca)) + " / " + fonte(o.fonte_ga);
}

/// About 90 characters a line over two columns of 42 and 34, 15 points each.
double altura_texto(const std::string &t, double por_linha = 90) {
    // The length is in bytes, so an accented letter in UTF-8 counts twice and the row errs on the
    // tall side. With 90 a line, 89 bytes give 15 points, 90 give 30 and 200 give 45; an empty
    // text still gets one line.
    return 15.0 * (1.0 + std::floor(static_cast<double>(t.size()) / por_linha));
}

// The height is set by hand because Excel does not fit a row to the text of merged cells.
void linha_aviso(Sheet &sh, int row, const std::string &texto) {
    sh.height(row, altura_texto(texto));
    sh.merge(row, 1, 2, texto,
             formato(sh, "FDEDEC", HAlign::esquerda, _fn(false, COR_DESTAQUE, 10), {}, true,
                     VAlign::topo));
}

} // namespace

// Answers from the state alone. bloco_vendas_perdidas does not look at the state, so a result with
// no sheet here can still have its method or notice written there.
bool tem_aba_vendas_perdidas(const StockOutResult &r) {
    const std::string &e = r.vendas_perdidas.estado;
    return e == "calculado" || e == "sem_receita";
}

// Rows whose value is missing are skipped without leaving a gap, so the row returned is the next
// free one, or the one passed in when there was nothing to write.
int linhas_origem(Sheet &sh, int row, const StockOutResult &r) {
    const OrigemDados &o = r.origem;
    if (!o.estoque_lido_em.empty())
        row = reports::_linha_kv(sh, row, "Estoque lido em (horario de Brasilia)",
                                 momento_br(o.estoque_lido_em));
    if (!o.fonte_busca.empty())
        row =
            reports::_linha_kv(sh, row, "Fonte do trafego (Search Console / GA)", fontes_texto(o));
    if (!o.aviso_periodos.empty()) {
        linha_aviso(sh, row, o.aviso_periodos);
        ++row;
    }
    return row;
}

int bloco_vendas_perdidas(Sheet &sh, int row, const StockOutResult &r) {
    const VendasPerdidas &vp = r.vendas_perdidas;
    // The heading is left out when all four are missing; one text alone is enough to keep it.
    // Returning the row above the one passed in lets the caller go on from one row higher.
    if (!vp.total_estimado && vp.metodo.empty() && vp.aviso.empty() && r.reposicao.frase.empty())
        return row - 1; // a result made without the history step: nothing to say
    row = reports::_secao(sh, row, "VENDAS PERDIDAS (HISTORICO DE ESTOQUE)", 2);
    if (vp.total_estimado) {
        row = reports::_linha_kv(sh, row, "Vendas perdidas estimadas",
                                 round_decimal(*vp.total_estimado, 2), MONEY_FORMAT, true);
        row = reports::_linha_kv(sh, row, "Receita por sessao usada",
                                 round_decimal(vp.receita_por_sessao.value_or(0), 2), MONEY_FORMAT);
    }
    for (const std::string *t : {&vp.metodo, &vp.aviso}) {
        if (t->empty())
            continue;
        sh.height(row, altura_texto(*t));
        sh.merge(row, 1, 2, *t,
                 formato(sh, std::nullopt, HAlign::esquerda, _fn(false, "555555", 9, true), {},
                         true, VAlign::topo));
        ++row;
    }
    if (r.reposicao.frase.empty())
        return row;
    sh.height(row, altura_texto(r.reposicao.frase));
    sh.merge(row, 1, 2, "Reposicao: " + r.reposicao.frase,
             formato(sh, std::nullopt, HAlign::esquerda, _fn(true, "1A5276", 10), {}, true,
                     VAlign::topo));
    return row + 1;
}

void aba_vendas_perdidas(reports::Workbook &book, const std::string &cliente,
                         const StockOutResult &r, const std::string &carimbo) {
    const VendasPerdidas &vp = r.vendas_perdidas;
    Sheet sh = book.add_sheet("Vendas Perdidas");
    const std::string periodo = vp.periodo_df && vp.periodo_dt
                                    ? dia_br(*vp.periodo_df) + " a " + dia_br(*vp.periodo_dt)
                                    : std::string("nao identificado");
    reports::_titulo(
        sh, cliente + "  |  Vendas Perdidas Estimadas  |  Periodo: " + periodo + "  |  " + carimbo,
        10);
    std::string legenda = vp.metodo;
    if (!vp.aviso.empty())
        legenda += "  |  " + vp.aviso;
    // Same estimate as altura_texto, with 160 bytes a line because the legend spans eleven
    // columns: 350 bytes make three lines, 45 points.
    sh.height(2, 15.0 * (1.0 + std::floor(static_cast<double>(legenda.size()) / 160.0)));
    reports::_legenda(sh, 2, legenda, 11, true);
    // The cells below are written from left to right, so their order, and the eleven entries of
    // the total row, must follow this list.
    Table tabela(sh,
                 {{"#", 5},
                  {"Produto", 34, HAlign::esquerda},
                  {"Categoria", 18, HAlign::esquerda},
                  {"Situacao de Estoque", 20},
                  {"Cliques (Busca)", 13},
                  {"SKUs", 8},
                  {"SKUs com Historico", 14},
                  {"Dias sem Estoque", 13},
                  {"% do Periodo sem Estoque", 16},
                  {"Venda Perdida Estimada", 18, HAlign::centro, true},
                  {"Endereco da Pagina", 46, HAlign::esquerda}},
                 3);
    int row = tabela.first_data_row();
    std::int64_t n = 0;
    for (const VendaPerdidaProduto &p : vp.produtos) {
        const std::string_view fill = reports::cor_faixa(row);
        reports::RowWriter w = tabela.row(row, fill, 15);
        w.cell(++n).cell(p.produto).cell(p.categoria).cell(p.situacao).cell(inteiro(p.cliques));
        w.cell(p.skus).cell(p.skus_com_historico);
        // A dash keeps an unknown number of days apart from a known 0.
        if (p.dias_sem_estoque)
            w.cell(round_decimal(*p.dias_sem_estoque, 1));
        else
            w.cell(std::string("-"));
        // The share is held as a fraction: 0.125 is written as 12.5.
        if (p.pct_periodo)
            w.cell(round_decimal(*p.pct_periodo * 100.0, 1));
        else
            w.cell(std::string("-"));
        if (p.valor_estimado)
            w.cell(round_decimal(*p.valor_estimado, 2), _fn(true, COR_DESTAQUE));
        else
            w.cell(std::string("-"));
        w.cell(p.caminho);
        ++row;
    }
    // The total comes from the analysis, not from adding the rounded cells above, so the two may
    // differ by cents. It takes the first free row, which is the first data row when there are no
    // products.
    if (vp.total_estimado)
        tabela.total(row, {std::string("Total"),
                           std::string("Vendas perdidas estimadas"),
                           {},
                           {},
                           {},
                           {},
                           {},
                           {},
                           {},
                           round_decimal(*vp.total_estimado, 2),
                           {}});
}

void aba_reposicao(reports::Workbook &book, const std::string &cliente, const StockOutResult &r,
                   const std::string &carimbo) {
    const Reposicao &rep = r.reposicao;
    // This picks the wording of the legend and nothing else. The items are written in the order
    // they arrive, so the text must agree with the sort made before this call.
    const bool por_valor = r.vendas_perdidas.estado == "calculado";
    Sheet sh = book.add_sheet("Reposicao");
    reports::_titulo(sh,
                     cliente + "  |  Reposicao: SKUs para repor primeiro  |  " +
                         inteiro_br(static_cast<std::int64_t>(rep.itens.size())) + " SKUs  |  " +
                         carimbo,
                     10);
    const std::string legenda =
        rep.frase + "  |  " +
        (por_valor ? "Ordenado pela venda perdida estimada (historico de estoque), depois pelos "
                     "cliques em risco"
                   : "Ordenado pelos cliques em risco (cliques da pagina divididos pelos SKUs do "
                     "produto, contados so nos SKUs zerados)") +
        "  |  SKUs de produtos com procura, com quantidade ate o limite de estoque baixo";
    sh.height(2, 30);
    reports::_legenda(sh, 2, legenda, 11, true);
    Table tabela(sh,
                 {{"#", 5},
                  {"SKU", 12},
                  {"Referencia", 18, HAlign::esquerda},
                  {"Produto", 34, HAlign::esquerda},
                  {"Variacao", 26, HAlign::esquerda},
                  {"Qtd. Atual", 11},
                  {"Dias sem Estoque", 13},
                  {"Cliques (Busca)", 13},
                  {"Cliques em Risco", 13},
                  {"Venda Perdida Estimada", 18, HAlign::centro, true},
                  {"Endereco da Pagina", 46, HAlign::esquerda}},
                 3);
    int row = tabela.first_data_row();
    std::int64_t n = 0;
    for (const ReposicaoItem &i : rep.itens) {
        const std::string_view fill = reports::cor_faixa(row);
        reports::RowWriter w = tabela.row(row, fill, 15);
        w.cell(++n).cell(i.sku_id).cell(i.referencia.empty() ? std::string("-") : i.referencia);
        w.cell(i.nome).cell(i.variacao.empty() ? std::string("-") : i.variacao);
        w.cell(i.qtd_atual, domain::cor_qtd(i.qtd_atual));
        if (i.dias_sem_estoque)
            w.cell(*i.dias_sem_estoque);
        else
            w.cell(std::string("-"));
        // Clicks at risk can be fractional, as the legend's division shows: 10 clicks over 4 SKUs
        // give 2.5 for one of them at zero. Halves go to the even number, so 2.5 is written as 2
        // and 3.5 as 4.
        w.cell(inteiro(i.cliques))
            .cell(static_cast<std::int64_t>(round_half_even(i.cliques_risco)));
        if (i.valor_estimado)
            w.cell(round_decimal(*i.valor_estimado, 2), _fn(true, COR_DESTAQUE));
        else
            w.cell(std::string("-"));
        w.cell(i.caminho);
        ++row;
    }
}

} // namespace morvelta::ruptura::detail
