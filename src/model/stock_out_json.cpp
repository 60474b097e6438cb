#include "model/stock_out_json.h"

#include <utility>

namespace morvelta {

namespace {

template <class T> Json opcional(const std::optional<T> &v) { return v ? Json(*v) : Json(nullptr); }

/// The keys a product group's class and a report line share, in the order both write them;
/// `qtd_minima` comes as each writes it (a line's may be null).
template <class R> Json classe_json(const R &r, Json qtd_minima) {
    return Json{{"produto", r.produto},
                {"categoria", r.categoria},
                {"caminho", r.caminho},
                {"referencia", r.referencia},
                {"variacoes_total", r.variacoes_total},
                {"variacoes_zeradas", r.variacoes_zeradas},
                {"qtd_minima", std::move(qtd_minima)},
                {"situacao", r.situacao},
                {"nivel_risco", r.nivel_risco},
                {"pct_sem_estoque", r.pct_sem_estoque}};
}

} // namespace

void to_json(Json &j, const SearchConsoleRow &r) {
    j = Json{{"url_original", r.url_original}, {"caminho", r.caminho}, {"cliques", r.cliques},
             {"impressoes", r.impressoes},     {"ctr", r.ctr},         {"posicao", r.posicao}};
}

void to_json(Json &j, const SearchConsoleData &r) {
    j = Json{{"linhas", r.linhas}, {"periodo", opcional(r.periodo)}};
}

void to_json(Json &j, const AnalyticsPageRow &r) {
    j = Json{{"caminho", r.caminho}, {"sessoes", r.sessoes}, {"usuarios", r.usuarios}};
}

void to_json(Json &j, const AnalyticsChannelRow &r) {
    j = Json{{"canal", r.canal},
             {"sessoes", r.sessoes},
             {"usuarios", r.usuarios},
             {"receita", r.receita},
             {"engajamento", r.engajamento}};
}

void to_json(Json &j, const AnalyticsData &r) {
    j = Json{
        {"por_pagina", r.por_pagina}, {"por_canal", r.por_canal}, {"periodo", opcional(r.periodo)}};
}

void to_json(Json &j, const ProductStockClass &r) { j = classe_json(r, r.qtd_minima); }

void to_json(Json &j, const StockOutLine &r) {
    j = classe_json(r, opcional(r.qtd_minima));
    j["tipo"] = r.tipo;
    j["cliques"] = r.cliques;
    j["impressoes"] = r.impressoes;
    j["posicao_media"] = opcional(r.posicao_media);
    j["sessoes"] = r.sessoes;
    j["usuarios"] = r.usuarios;
    j["cliques_risco"] = r.cliques_risco;
}

void to_json(Json &j, const UnmatchedPage &r) {
    j = Json{{"pagina", r.pagina},
             {"cliques", r.cliques},
             {"impressoes", r.impressoes},
             {"sessoes", r.sessoes}};
}

void to_json(Json &j, const CategoryRollupRow &r) {
    j = Json{{"categoria", r.categoria},
             {"pct_sem_estoque", r.pct_sem_estoque},
             {"pct_em_risco", r.pct_em_risco},
             {"sku_total", r.sku_total},
             {"sem_estoque", r.sem_estoque},
             {"critico", r.critico},
             {"alerta", r.alerta},
             {"baixo", r.baixo},
             {"ok", r.ok}};
}

void to_json(Json &j, const StockOutSummary &r) {
    j = Json::object();
    j["avisa_me_status"] = r.avisa_me_status;
    j["produtos_no_relatorio"] = r.produtos_no_relatorio;
    j["categorias_no_relatorio"] = r.categorias_no_relatorio;
    j["ruptura_total"] = r.ruptura_total;
    j["ruptura_parcial"] = r.ruptura_parcial;
    j["estoque_baixo"] = r.estoque_baixo;
    j["catalogo_total_produtos"] = r.catalogo_total_produtos;
    j["catalogo_sem_estoque"] = r.catalogo_sem_estoque;
    j["catalogo_em_risco"] = r.catalogo_em_risco;
    j["catalogo_avisame_ativo"] = r.catalogo_avisame_ativo;
    j["pct_catalogo_sem_estoque"] = r.pct_catalogo_sem_estoque;
    j["pct_catalogo_em_risco"] = r.pct_catalogo_em_risco;
    j["pct_catalogo_avisame_ativo"] = r.pct_catalogo_avisame_ativo;
    j["cliques_pdp_total"] = r.cliques_pdp_total;
    j["cliques_pdp_risco"] = r.cliques_pdp_risco;
    j["pct_cliques_pdp_risco"] = r.pct_cliques_pdp_risco;
    j["cliques_em_risco_total"] = r.cliques_em_risco_total;
    j["paginas_nao_identificadas"] = r.paginas_nao_identificadas;
    j["tem_dados_financeiros"] = r.tem_dados_financeiros;
    j["pedidos_perdidos"] = r.pedidos_perdidos;
    j["valor_perdido"] = r.valor_perdido;
    j["receita_faturada"] = r.receita_faturada;
    j["pedidos_perdidos_falta_estoque"] = r.pedidos_perdidos_falta_estoque;
    j["pct_perdidos_falta_estoque"] = r.pct_perdidos_falta_estoque;
    j["pct_perdido_vs_faturado"] = r.pct_perdido_vs_faturado;
    j["valor_perdido_falta_estoque"] = r.valor_perdido_falta_estoque;
    j["pct_valor_perdido_falta_estoque"] = r.pct_valor_perdido_falta_estoque;
}

void to_json(Json &j, const VendaPerdidaProduto &r) {
    j = Json{{"produto", r.produto},
             {"categoria", r.categoria},
             {"caminho", r.caminho},
             {"referencia", r.referencia},
             {"situacao", r.situacao},
             {"cliques", r.cliques},
             {"skus", r.skus},
             {"skus_com_historico", r.skus_com_historico},
             {"dias_sem_estoque", opcional(r.dias_sem_estoque)},
             {"pct_periodo", opcional(r.pct_periodo)},
             {"valor_estimado", opcional(r.valor_estimado)}};
}

void to_json(Json &j, const VendasPerdidas &r) {
    j = Json::object();
    j["estado"] = r.estado;
    j["periodo_df"] = opcional(r.periodo_df);
    j["periodo_dt"] = opcional(r.periodo_dt);
    j["dias_periodo"] = r.dias_periodo;
    j["dias_cobertos"] = r.dias_cobertos;
    j["fonte_receita"] = r.fonte_receita;
    j["receita_base"] = r.receita_base;
    j["sessoes_base"] = r.sessoes_base;
    j["receita_por_sessao"] = opcional(r.receita_por_sessao);
    j["total_estimado"] = opcional(r.total_estimado);
    j["metodo"] = r.metodo;
    j["aviso"] = r.aviso;
    j["produtos"] = r.produtos;
}

void to_json(Json &j, const ReposicaoItem &r) {
    j = Json{{"sku_id", r.sku_id},
             {"referencia", r.referencia},
             {"nome", r.nome},
             {"variacao", r.variacao},
             {"caminho", r.caminho},
             {"qtd_atual", r.qtd_atual},
             {"dias_sem_estoque", opcional(r.dias_sem_estoque)},
             {"cliques", r.cliques},
             {"cliques_risco", r.cliques_risco},
             {"valor_estimado", opcional(r.valor_estimado)}};
}

void to_json(Json &j, const Reposicao &r) { j = Json{{"frase", r.frase}, {"itens", r.itens}}; }

void to_json(Json &j, const OrigemDados &r) {
    j = Json{{"estoque_lido_em", r.estoque_lido_em},
             {"fonte_busca", r.fonte_busca},
             {"fonte_ga", r.fonte_ga},
             {"periodo_trafego", opcional(r.periodo_trafego)},
             {"aviso_periodos", r.aviso_periodos}};
}

void to_json(Json &j, const StockOutResult &r) {
    j = Json::object();
    j["linhas"] = r.linhas;
    j["nao_encontrados"] = r.nao_encontrados;
    j["categorias_rollup"] = r.categorias_rollup;
    j["resumo"] = r.resumo;
    j["canais_ga"] = r.canais_ga;
    j["periodo_busca"] = opcional(r.periodo_busca);
    j["periodo_ga"] = opcional(r.periodo_ga);
    j["periodo_pedidos"] = opcional(r.periodo_pedidos);
    j["avisos"] = r.avisos;
    j["vendas_perdidas"] = r.vendas_perdidas;
    j["reposicao"] = r.reposicao;
    j["origem"] = r.origem;
}

} // namespace morvelta
