#pragma once
// A small store worked by hand for the lost-sales estimate. Traffic period 01/01/2025 to
// 10/01/2025 (10 days); clicks A 100, B 200, C 50, D 30; GA organic search 1.000 sessions and
// R$ 2.500,00 (R$ 2,50 per session).
//
//   A1 (only SKU of A, now 0): 5 from 20/12, 0 from 05/01 -> 6 of 10 days at 0, share 0.6
//   B1 (B, now 0):  2 from 01/12, 0 from 03/01, 4 from 08/01, 0 from 09/01 -> 5 + 2 = 7 days, 0.7
//   B2 (B, now 3):  3 from 01/12 -> 0 days
//   C1 (only SKU of C, now 0): 0 from 06/01 -> 5 days known, all at 0, share 1.0
//   D1 (only SKU of D, now 0): no history
//   E1 (only SKU of E, now 40): healthy, not at risk
//
// Product A: 100 x 0.6 x 2.5 = 150; B: days (7 + 0) / 2 = 3.5, share (0.7 + 0) / 2 = 0.35,
// 200 x 0.35 x 2.5 = 175; C: 50 x 1.0 x 2.5 = 125; D: not known. Total 450.

#include "domain/caminho.h"
#include "ruptura/analise.h"
#include "ruptura/leitores.h"
#include "ruptura/vendas_perdidas.h"

#include <chrono>
#include <string>
#include <vector>

namespace morvelta::ruptura::testing {

inline LegacyStockItem item_vp(std::string sku, std::string url, std::int64_t qtd, std::string nome,
                               std::string variacao = "") {
    LegacyStockItem i;
    i.sku_id = std::move(sku);
    i.url = std::move(url);
    i.qtd = qtd;
    i.nome = std::move(nome);
    i.referencia = "REF-" + i.sku_id;
    i.variacao = std::move(variacao);
    i.categoria = "Joias";
    return i;
}

struct FixtureVendas {
    std::vector<LegacyStockItem> estoque = {
        item_vp("A1", "https://loja.example/anel-a/p", 0, "Anel A"),
        item_vp("B1", "https://loja.example/brinco-b/p", 0, "Brinco B", "Prata"),
        item_vp("B2", "https://loja.example/brinco-b/p", 3, "Brinco B", "Ouro"),
        item_vp("C1", "https://loja.example/colar-c/p", 0, "Colar C"),
        item_vp("D1", "https://loja.example/pulseira-d/p", 0, "Pulseira D"),
        item_vp("E1", "https://loja.example/tiara-e/p", 40, "Tiara E"),
    };
    std::vector<HistoricoEstoqueLinha> historico = {
        {"A1", "2024-12-20", 5}, {"A1", "2025-01-05", 0}, {"B1", "2024-12-01", 2},
        {"B1", "2025-01-09", 0}, {"B1", "2025-01-03", 0}, {"B1", "2025-01-08", 4},
        {"B2", "2024-12-01", 3}, {"C1", "2025-01-06", 0}, {"E1", "2024-12-01", 40},
        {"A1", "2025-02-01", 9}, // after the period: not counted
    };
    SearchConsoleData busca;
    AnalyticsData analytics;

    FixtureVendas() {
        busca.periodo = "01/01/2025 a 10/01/2025";
        for (auto [url, cliques] : {std::pair<const char *, double>{"/anel-a/p", 100},
                                    {"/brinco-b/p", 200},
                                    {"/colar-c/p", 50},
                                    {"/pulseira-d/p", 30},
                                    {"/tiara-e/p", 500}})
            busca.linhas.push_back(
                {url, domain::normalizar_caminho(url), cliques, cliques * 10, 0, 3});
        analytics.periodo = "01/01/2025 a 10/01/2025";
        analytics.por_canal = {{"Organic Search", 1000, 800, 2500, 0.5},
                               {"Direct", 500, 400, 3000, 0.6}};
    }

    /// The analysis and its additions; `pedidos` gives the orders period's figures.
    StockOutResult resultado(bool com_historico = true, const PedidosDoPeriodo &pedidos = {},
                             std::optional<std::string> pdf = std::nullopt,
                             std::optional<std::string> pdt = std::nullopt) const {
        StockOutResult r = analisar_ruptura(estoque, busca, analytics, 5, pedidos);
        ComplementoRuptura c;
        c.estoque = &estoque;
        c.analytics = &analytics;
        c.historico = com_historico ? &historico : nullptr;
        c.limite = 5;
        c.estoque_lido_em = std::chrono::sys_days{std::chrono::year{2025} / 1 / 11} +
                            std::chrono::hours{15} + std::chrono::minutes{30};
        c.pedidos_df = pdf;
        c.pedidos_dt = pdt;
        completar_ruptura(r, c);
        return r;
    }
};

} // namespace morvelta::ruptura::testing
