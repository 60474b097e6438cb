#include "model/stock_out_json.h"

#include <gtest/gtest.h>

using namespace morvelta;

namespace {

std::vector<std::string> keys(const Json &j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

} // namespace

TEST(StockOutJson, LineKeysInOrderWithNullsForAbsentValues) {
    StockOutLine cat{.produto = "Aneis",
                     .categoria = "Aneis",
                     .caminho = "/aneis",
                     .variacoes_total = 10,
                     .variacoes_zeradas = 4,
                     .situacao = "Categoria com ruptura alta",
                     .nivel_risco = "Alto",
                     .pct_sem_estoque = 0.4,
                     .tipo = "Categoria",
                     .cliques = 10,
                     .cliques_risco = 4};
    Json j = cat;
    EXPECT_EQ(keys(j), (std::vector<std::string>{
                           "produto", "categoria", "caminho", "referencia", "variacoes_total",
                           "variacoes_zeradas", "qtd_minima", "situacao", "nivel_risco",
                           "pct_sem_estoque", "tipo", "cliques", "impressoes", "posicao_media",
                           "sessoes", "usuarios", "cliques_risco"}));
    EXPECT_TRUE(j["qtd_minima"].is_null());
    EXPECT_TRUE(j["posicao_media"].is_null());
    EXPECT_EQ(j["pct_sem_estoque"], 0.4);

    StockOutLine prod = cat;
    prod.qtd_minima = 0;
    prod.posicao_media = 3.5;
    j = prod;
    EXPECT_EQ(j["qtd_minima"], 0);
    EXPECT_EQ(j["posicao_media"], 3.5);
}

TEST(StockOutJson, ResultAndSummaryKeysInOrder) {
    StockOutResult r;
    r.linhas.push_back(StockOutLine{.tipo = "Produto"});
    r.nao_encontrados.push_back({"https://loja.example/velho/p", 3, 40, 1});
    r.categorias_rollup.push_back({"Aneis", 0.5, 0.75, 4, 2, 0, 1, 0, 1});
    r.canais_ga.push_back({"Organic Search", 10, 8, 99.5, 0.6});
    r.periodo_busca = "01/01/2024 a 31/01/2024";
    r.resumo.avisa_me_status = "sim";
    r.resumo.tem_dados_financeiros = true;
    r.avisos = {"1 linha do Search Console foi ignorada"};
    Json j = r;
    EXPECT_EQ(keys(j), (std::vector<std::string>{"linhas", "nao_encontrados", "categorias_rollup",
                                                 "resumo", "canais_ga", "periodo_busca",
                                                 "periodo_ga", "periodo_pedidos", "avisos",
                                                 "vendas_perdidas", "reposicao", "origem"}));
    EXPECT_EQ(j["avisos"], Json::array({"1 linha do Search Console foi ignorada"}));
    EXPECT_EQ(Json(StockOutResult{})["avisos"], Json::array()) << "always a list";
    EXPECT_EQ(j["periodo_busca"], "01/01/2024 a 31/01/2024");
    EXPECT_TRUE(j["periodo_ga"].is_null());
    EXPECT_TRUE(j["periodo_pedidos"].is_null());
    EXPECT_EQ(keys(j["nao_encontrados"][0]),
              (std::vector<std::string>{"pagina", "cliques", "impressoes", "sessoes"}));
    EXPECT_EQ(keys(j["categorias_rollup"][0]),
              (std::vector<std::string>{"categoria", "pct_sem_estoque", "pct_em_risco", "sku_total",
                                        "sem_estoque", "critico", "alerta", "baixo", "ok"}));
    EXPECT_EQ(j["categorias_rollup"][0]["alerta"], 1);
    EXPECT_EQ(keys(j["canais_ga"][0]),
              (std::vector<std::string>{"canal", "sessoes", "usuarios", "receita", "engajamento"}));
    EXPECT_EQ(keys(j["resumo"]), (std::vector<std::string>{"avisa_me_status",
                                                           "produtos_no_relatorio",
                                                           "categorias_no_relatorio",
                                                           "ruptura_total",
                                                           "ruptura_parcial",
                                                           "estoque_baixo",
                                                           "catalogo_total_produtos",
                                                           "catalogo_sem_estoque",
                                                           "catalogo_em_risco",
                                                           "catalogo_avisame_ativo",
                                                           "pct_catalogo_sem_estoque",
                                                           "pct_catalogo_em_risco",
                                                           "pct_catalogo_avisame_ativo",
                                                           "cliques_pdp_total",
                                                           "cliques_pdp_risco",
                                                           "pct_cliques_pdp_risco",
                                                           "cliques_em_risco_total",
                                                           "paginas_nao_identificadas",
                                                           "tem_dados_financeiros",
                                                           "pedidos_perdidos",
                                                           "valor_perdido",
                                                           "receita_faturada",
                                                           "pedidos_perdidos_falta_estoque",
                                                           "pct_perdidos_falta_estoque",
                                                           "pct_perdido_vs_faturado",
                                                           "valor_perdido_falta_estoque",
                                                           "pct_valor_perdido_falta_estoque"}));
    EXPECT_EQ(j["resumo"]["tem_dados_financeiros"], true);
    EXPECT_EQ(j["resumo"]["avisa_me_status"], "sim");
}

// What the stock history adds: an estimate not computed is null, never 0.
TEST(StockOutJson, LostSalesRestockAndProvenance) {
    StockOutResult r;
    r.vendas_perdidas.produtos.push_back({.produto = "Anel", .dias_sem_estoque = 3.5});
    r.reposicao.itens.push_back({.sku_id = "A1", .qtd_atual = 0});
    r.reposicao.frase = "1 produto sem estoque concentra 10 cliques no periodo.";
    r.origem.estoque_lido_em = "2025-01-11T12:30:00-03:00";
    const Json j = r;
    const Json &vp = j["vendas_perdidas"];
    EXPECT_EQ(vp["estado"], "sem_historico");
    EXPECT_TRUE(vp["total_estimado"].is_null());
    EXPECT_TRUE(vp["receita_por_sessao"].is_null());
    EXPECT_EQ(keys(vp["produtos"][0]),
              (std::vector<std::string>{"produto", "categoria", "caminho", "referencia", "situacao",
                                        "cliques", "skus", "skus_com_historico", "dias_sem_estoque",
                                        "pct_periodo", "valor_estimado"}));
    EXPECT_EQ(vp["produtos"][0]["dias_sem_estoque"], 3.5);
    EXPECT_TRUE(vp["produtos"][0]["valor_estimado"].is_null());
    EXPECT_EQ(keys(j["reposicao"]), (std::vector<std::string>{"frase", "itens"}));
    EXPECT_TRUE(j["reposicao"]["itens"][0]["dias_sem_estoque"].is_null());
    EXPECT_EQ(keys(j["origem"]),
              (std::vector<std::string>{"estoque_lido_em", "fonte_busca", "fonte_ga",
                                        "periodo_trafego", "aviso_periodos"}));
}

TEST(StockOutJson, DemandMapsAndClassKeysInOrder) {
    SearchConsoleData sc{{{"https://loja.example/a/p", "/a/p", 5, 50, 0.1, 2.5}}, std::nullopt};
    Json j = sc;
    EXPECT_EQ(keys(j), (std::vector<std::string>{"linhas", "periodo"}));
    EXPECT_TRUE(j["periodo"].is_null());
    EXPECT_EQ(keys(j["linhas"][0]), (std::vector<std::string>{"url_original", "caminho", "cliques",
                                                              "impressoes", "ctr", "posicao"}));
    AnalyticsData ga{{{"/a/p", 3, 2}}, {}, "01/01/2024 a 31/01/2024"};
    j = ga;
    EXPECT_EQ(keys(j), (std::vector<std::string>{"por_pagina", "por_canal", "periodo"}));
    EXPECT_TRUE(j["por_canal"].is_array());
    EXPECT_EQ(keys(j["por_pagina"][0]),
              (std::vector<std::string>{"caminho", "sessoes", "usuarios"}));
    ProductStockClass c{"Anel", "Aneis", "/anel/p",         "R1",    3,
                        2,      0,       "Ruptura parcial", "Medio", 2.0 / 3};
    j = c;
    EXPECT_EQ(keys(j),
              (std::vector<std::string>{"produto", "categoria", "caminho", "referencia",
                                        "variacoes_total", "variacoes_zeradas", "qtd_minima",
                                        "situacao", "nivel_risco", "pct_sem_estoque"}));
}
