#pragma once
// The records of the stock-out analysis: the two search-demand maps that the file readers and
// the Google queries produce, and the result that the analysis returns and the workbook, the
// deck and the page present. Field names are the keys the system writes; JSON lives in
// model/stock_out_json.h.

#include "model/vendas_perdidas.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvelta {

// ---- Search demand ------------------------------------------------------------------------

struct SearchConsoleRow {
    std::string url_original; // the page cell as written, trimmed
    std::string caminho;      // normalised path, never empty
    double cliques = 0;
    double impressoes = 0;
    double ctr = 0;
    double posicao = 0;
};

struct SearchConsoleData {
    std::vector<SearchConsoleRow> linhas;
    std::optional<std::string> periodo;
    /// What the user must know about how the file was read (Portuguese, one sentence each).
    std::vector<std::string> avisos;
};

struct AnalyticsPageRow {
    std::string caminho; // normalised path, never empty
    double sessoes = 0;
    double usuarios = 0;
};

struct AnalyticsChannelRow {
    std::string canal; // as written, trimmed, never empty
    double sessoes = 0;
    double usuarios = 0;
    double receita = 0;
    double engajamento = 0;
};

struct AnalyticsData {
    std::vector<AnalyticsPageRow> por_pagina;
    std::vector<AnalyticsChannelRow> por_canal;
    std::optional<std::string> periodo;
    /// As in `SearchConsoleData`.
    std::vector<std::string> avisos;
};

// ---- Classification -----------------------------------------------------------------------

/// One product group with at least one counted SKU.
struct ProductStockClass {
    std::string produto;
    std::string categoria;
    std::string caminho;
    std::string referencia;
    std::int64_t variacoes_total = 0;
    std::int64_t variacoes_zeradas = 0;
    std::int64_t qtd_minima = 0;
    std::string situacao;
    std::string nivel_risco;
    double pct_sem_estoque = 0;
};

/// A product or category page at risk with demand.
struct StockOutLine {
    std::string produto;
    std::string categoria;
    std::string caminho;
    std::string referencia;
    std::int64_t variacoes_total = 0;
    std::int64_t variacoes_zeradas = 0;
    std::optional<std::int64_t> qtd_minima; // nothing on category lines
    std::string situacao;
    std::string nivel_risco;
    double pct_sem_estoque = 0;
    std::string tipo; // "Produto" or "Categoria"
    double cliques = 0;
    double impressoes = 0;
    std::optional<double> posicao_media;
    double sessoes = 0;
    double usuarios = 0;
    double cliques_risco = 0;
};

struct UnmatchedPage {
    std::string pagina;
    double cliques = 0;
    double impressoes = 0;
    double sessoes = 0;
};

struct CategoryRollupRow {
    std::string categoria;
    double pct_sem_estoque = 0;
    double pct_em_risco = 0;
    std::int64_t sku_total = 0;
    std::int64_t sem_estoque = 0;
    std::int64_t critico = 0;
    std::int64_t alerta = 0;
    std::int64_t baixo = 0;
    std::int64_t ok = 0;
};

struct StockOutSummary {
    std::string avisa_me_status;
    std::int64_t produtos_no_relatorio = 0;
    std::int64_t categorias_no_relatorio = 0;
    std::int64_t ruptura_total = 0;
    std::int64_t ruptura_parcial = 0;
    std::int64_t estoque_baixo = 0;
    std::int64_t catalogo_total_produtos = 0;
    std::int64_t catalogo_sem_estoque = 0;
    std::int64_t catalogo_em_risco = 0;
    std::int64_t catalogo_avisame_ativo = 0;
    double pct_catalogo_sem_estoque = 0;
    double pct_catalogo_em_risco = 0;
    double pct_catalogo_avisame_ativo = 0;
    double cliques_pdp_total = 0;
    double cliques_pdp_risco = 0;
    double pct_cliques_pdp_risco = 0;
    double cliques_em_risco_total = 0;
    std::int64_t paginas_nao_identificadas = 0;
    bool tem_dados_financeiros = false;
    std::int64_t pedidos_perdidos = 0;
    double valor_perdido = 0;
    double receita_faturada = 0;
    std::int64_t pedidos_perdidos_falta_estoque = 0;
    double pct_perdidos_falta_estoque = 0;
    /// The value of the lost orders whose reason is a stock-out (reais), and its share of
    /// `valor_perdido` (which counts every loss reason).
    double valor_perdido_falta_estoque = 0;
    double pct_valor_perdido_falta_estoque = 0;
    double pct_perdido_vs_faturado = 0;
};

struct StockOutResult {
    std::vector<StockOutLine> linhas;
    std::vector<UnmatchedPage> nao_encontrados;
    std::vector<CategoryRollupRow> categorias_rollup;
    StockOutSummary resumo;
    std::vector<AnalyticsChannelRow> canais_ga;
    std::optional<std::string> periodo_busca;
    std::optional<std::string> periodo_ga;
    std::optional<std::string> periodo_pedidos;
    /// What was read in part or not at all (Portuguese texts shown under the cards and on the
    /// summary sheet): the sources' warnings, Search Console's first.
    std::vector<std::string> avisos;
    /// From the client's stock history: the sales lost on the days out of stock.
    VendasPerdidas vendas_perdidas;
    /// The SKUs to restock first.
    Reposicao reposicao;
    /// When the stock was read and where the traffic and the orders came from.
    OrigemDados origem;
};

} // namespace morvelta
