/*
 * Builds the stock-out results the deck tests start from; the one figure computed here is a
 * category's SKU total, and the rest are literals. Two small builders fill an analysis line and a
 * category row, and the full result joins them with channels, unmatched pages, summary figures and
 * periods. It is returned by value, so a test can alter its own result without touching another's.
 * The package tests expect sums and an order that follow from these numbers, so a change here
 * moves their expected values.
 */
#pragma once
// Representative results of the stock-out analysis for the deck tests.

#include "model/stock_out.h"

#include <string>

namespace morvelta::pptx::testing {

// The clicks at risk are taken as given, not worked out from the clicks and the share.
inline StockOutLine line(std::string tipo, std::string produto, std::string categoria,
                         std::string situacao, double cliques, double pct, double risco) {
    StockOutLine l;
    l.tipo = std::move(tipo);
    l.produto = std::move(produto);
    l.categoria = std::move(categoria);
    l.situacao = std::move(situacao);
    l.cliques = cliques;
    l.pct_sem_estoque = pct;
    l.cliques_risco = risco;
    return l;
}

inline CategoryRollupRow category(std::string nome, std::int64_t sem, std::int64_t critico,
                                  std::int64_t alerta, std::int64_t baixo, std::int64_t ok) {
    CategoryRollupRow c;
    c.categoria = std::move(nome);
    c.sem_estoque = sem;
    c.critico = critico;
    c.alerta = alerta;
    c.baixo = baixo;
    c.ok = ok;
    // Summed here so that the total matches its five levels: 12, 3, 5, 4 and 30 give 54.
    c.sku_total = sem + critico + alerta + baixo + ok;
    return c;
}

/// Every slide with data: categories, lines of both kinds, channels, unmatched pages, orders.
inline StockOutResult full_result() {
    StockOutResult r;
    r.categorias_rollup = {category("Anéis", 12, 3, 5, 4, 30), category("Brincos", 2, 1, 0, 0, 20),
                           category("", 0, 0, 0, 0, 9), category("Colares", 20, 0, 2, 1, 5)};
    // Clicks at risk are clicks times share, as in 800 × 0.45 = 360; change them together.
    r.linhas = {
        line("Produto", "Anel Solitário Ouro 18k", "Anéis", "Ruptura total", 500, 1, 500),
        line("Categoria", "Anéis", "Anéis", "Categoria com ruptura alta", 800, 0.45, 360),
        line("Produto", "Brinco Argola Prata", "Brincos", "Ruptura parcial", 300, 0.5, 150),
        line("Produto", "Colar Pérola & <Luxo>", "Colares", "Estoque baixo", 90, 0, 0),
        line("Categoria", "Colares", "Colares", "Categoria com ruptura moderada", 200, 0.25, 50),
    };
    r.canais_ga = {{"Organic Search", 5200}, {"Direct", 2100}, {"", 300}, {"Paid Search", 4100}};
    r.nao_encontrados = {{"https://loja.example.com/produto-antigo/p?utm=x", 40, 900, 0},
                         {"https://loja.example.com", 70, 1200, 0},
                         {"https://loja.example.com/cole%C3%A7%C3%A3o-ver%C3%A3o/p", 12, 300, 0}};
    StockOutSummary &m = r.resumo;
    m.avisa_me_status = "sim";
    m.produtos_no_relatorio = 3;
    m.catalogo_avisame_ativo = 2;
    m.pct_catalogo_sem_estoque = 0.125;
    m.pct_cliques_pdp_risco = 0.6;
    m.cliques_pdp_total = 1000;
    m.cliques_pdp_risco = 800;
    // The sum of the lines' clicks at risk: 500 + 360 + 150 + 0 + 50.
    m.cliques_em_risco_total = 1060;
    m.paginas_nao_identificadas = 3;
    m.tem_dados_financeiros = true;
    m.pedidos_perdidos = 10;
    m.pedidos_perdidos_falta_estoque = 4;
    m.valor_perdido = 1234.5;
    m.valor_perdido_falta_estoque = 124.68;
    m.pct_valor_perdido_falta_estoque = 0.101;
    m.receita_faturada = 98765.43;
    m.pct_perdido_vs_faturado = 0.0123;
    r.periodo_busca = "01/03/2024 a 31/03/2024";
    r.periodo_ga = "01/03/2024 a 31/03/2024";
    r.periodo_pedidos = "01/03/2024 a 31/03/2024";
    return r;
}

} // namespace morvelta::pptx::testing
