// The slides drawn from the stock history and the restock list, and the cover's account of where
// the numbers came from.

#include "common/numero_br.h"
#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>

namespace morvelta::pptx {

namespace {

// Both caps are checked before a row is added, so a list of eight or fewer is shown whole and a
// longer one loses its tail. Nothing here sorts, so the lists must arrive with the most important
// entries first.
constexpr std::size_t MAX_PRODUTOS = 8;
constexpr std::size_t MAX_SKUS = 8;

// Any value but "google", the empty string included, reads as an imported file.
std::string fonte(const std::string &f) { return f == "google" ? "Google" : "arquivo"; }

std::string dias_texto(double d) {
    // whole days without decimals, a mean of several SKUs with one
    return d == std::floor(d) ? decimal_br(d, 0) : decimal_br(d, 1);
}

} // namespace

// Names the source once when Search Console and GA share it, as in "(Google)", and one by one when
// they differ, as in "(Search Console: Google; GA: arquivo)". Periods that are absent get a phrase
// of their own, so the line count stays the same.
std::string _origem_capa(const StockOutResult &r, const std::string &plataforma) {
    const OrigemDados &o = r.origem;
    const std::string trafego = o.periodo_trafego.value_or("período não identificado");
    const std::string fontes =
        o.fonte_busca == o.fonte_ga
            ? (o.fonte_busca == "google" ? "Google" : "arquivos importados")
            : "Search Console: " + fonte(o.fonte_busca) + "; GA: " + fonte(o.fonte_ga);
    return plataforma + "\nTráfego: " + trafego + " (" + fontes + ")" +
           "\nPedidos: " + r.periodo_pedidos.value_or("não informados") + "\nEstoque lido em " +
           momento_br(o.estoque_lido_em) + " (horário de Brasília)";
}

void _cover_origem(ooxml::Slide &s, const StockOutResult &r, const std::string &plataforma) {
    _text(s, LEFT, 5.3, 11.8, 1.05, _wrap(_origem_capa(r, plataforma), 11.8, 15), 15, MUTED);
    // The account's box ends at 5.3 + 1.05 = 6.35 in, so the warning at 6.45 clears it. The cut to
    // two lines at 13 pt keeps a long warning within its 0.55 in.
    if (!r.origem.aviso_periodos.empty())
        _text(s, LEFT, 6.45, 11.8, 0.55, _cut_lines(_wrap(r.origem.aviso_periodos, 11.8, 13), 2),
              13, RED);
}

void _vendas_perdidas(ooxml::Presentation &deck, const StockOutResult &r) {
    const VendasPerdidas &vp = r.vendas_perdidas;
    if (vp.estado == "sem_historico")
        return; // the restock slide's note tells how to get this slide
    const std::string titulo = "Vendas perdidas estimadas";
    // "calculado" and "sem_receita" both go on to the table. Any other state that gets here has no
    // rows to show, so its slide carries the message alone.
    if (vp.estado != "calculado" && vp.estado != "sem_receita") {
        ooxml::Slide &s = _slide(deck, titulo, "A partir do histórico de snapshots de estoque");
        _empty(s, vp.aviso);
        return;
    }
    const std::string periodo = vp.periodo_df && vp.periodo_dt
                                    ? dia_br(*vp.periodo_df) + " a " + dia_br(*vp.periodo_dt)
                                    : std::string();
    std::string subtitulo;
    // The total's presence picks the sentence, not the state, so the optional is dereferenced only
    // when it is set.
    if (vp.total_estimado)
        subtitulo = _brl(*vp.total_estimado) +
                    " em vendas perdidas estimadas nos dias sem "
                    "estoque, período do tráfego " +
                    periodo + ".";
    else
        subtitulo = "Dias sem estoque no período do tráfego " + periodo +
                    "; sem receita por sessão, o valor não foi estimado.";
    std::vector<std::vector<std::string>> rows;
    for (const VendaPerdidaProduto &p : vp.produtos) {
        if (rows.size() == MAX_PRODUTOS)
            break;
        // A dash marks a value that is not known, which keeps it apart from a real zero.
        rows.push_back({p.produto, p.dias_sem_estoque ? dias_texto(*p.dias_sem_estoque) : "—",
                        p.pct_periodo ? _pct(*p.pct_periodo) : "—", _num(p.cliques),
                        p.valor_estimado ? _brl(*p.valor_estimado) : "—"});
    }
    std::string nota = vp.metodo;
    if (!vp.aviso.empty())
        nota += " " + vp.aviso;
    // The widths add up to 12.13 in, as do those of the restock table; a change to one column has
    // to be taken from another.
    _table_pages(deck, titulo, subtitulo,
                 {"PRODUTO", "DIAS SEM ESTOQUE", "% DO PERÍODO", "CLIQUES", "VENDA PERDIDA"}, rows,
                 {4.6, 1.9, 1.75, 1.55, 2.33}, nota);
}

void _proximos_passos(ooxml::Presentation &deck, const StockOutResult &r) {
    const Reposicao &rep = r.reposicao;
    if (rep.frase.empty())
        return; // a result made without the restock step
    // This one flag picks the last column's value, its heading and the sentence on the order, so
    // the three agree. The items must already come in the order that sentence states.
    const bool por_valor = r.vendas_perdidas.estado == "calculado";
    std::vector<std::vector<std::string>> rows;
    for (const ReposicaoItem &i : rep.itens) {
        if (rows.size() == MAX_SKUS)
            break;
        std::string sku = i.sku_id;
        if (!i.referencia.empty())
            sku += "\n" + i.referencia;
        std::string nome = i.nome;
        if (!i.variacao.empty())
            nome += " — " + i.variacao;
        rows.push_back({sku, nome, _num(static_cast<double>(i.qtd_atual)),
                        i.dias_sem_estoque ? _num(static_cast<double>(*i.dias_sem_estoque)) : "—",
                        _pagina_exibida(i.caminho),
                        por_valor ? (i.valor_estimado ? _brl(*i.valor_estimado) : "—")
                                  : _num(i.cliques_risco)});
    }
    std::string nota = "Lista completa na aba Reposicao do Excel. ";
    nota += por_valor ? "Ordem: venda perdida estimada, depois cliques em risco."
                      : "Ordem: cliques em risco (cliques da página divididos pelos SKUs do "
                        "produto).";
    // Only this state needs its message here; in the others _vendas_perdidas puts it on its own
    // slide.
    if (r.vendas_perdidas.estado == "sem_historico")
        nota += " " + r.vendas_perdidas.aviso;
    _table_pages(deck, "Proximos passos", rep.frase,
                 {"SKU / REF.", "PRODUTO / VARIAÇÃO", "QTD.", "DIAS SEM ESTOQUE", "PÁGINA",
                  por_valor ? "VENDA PERDIDA" : "CLIQUES EM RISCO"},
                 rows, {1.75, 3.6, 0.85, 1.45, 2.6, 1.88}, nota);
}

} // namespace morvelta::pptx
