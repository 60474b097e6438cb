// The two templates are read back by the file readers: the "Modelo" sheet's header and example
// rows come out as the demand the analysis takes.

#include "domain/caminho.h"
#include "ruptura/leitores.h"
#include "ruptura/planilha.h"

#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

// The template holds full addresses, but the demand is keyed by path, so the scheme and host must
// be gone after reading. The CTR comes back as a fraction, 128 / 3400 = 0.0376 to four places, and
// not as 3.76.
TEST(ModelosLeitura, SearchConsoleTemplateIsReadBack) {
    const std::string bytes = montar_modelo_search_console();
    const SearchConsoleData d = ler_planilha_busca(bytes, "modelo_search_console.xlsx");
    ASSERT_EQ(d.linhas.size(), 2u);
    EXPECT_EQ(d.linhas[0].caminho, "/nome-do-produto-exemplo/p");
    EXPECT_EQ(d.linhas[0].cliques, 128);
    EXPECT_EQ(d.linhas[0].impressoes, 3400);
    EXPECT_DOUBLE_EQ(d.linhas[0].ctr, 0.0376);
    EXPECT_DOUBLE_EQ(d.linhas[0].posicao, 4.2);
    EXPECT_EQ(d.linhas[1].caminho, "/outro-produto-exemplo/p");
    EXPECT_EQ(d.linhas[1].cliques, 54);
    EXPECT_TRUE(domain::eh_pagina_de_produto(d.linhas[1].caminho));
}

// The sheet has a channel column and no page column, so its three rows must land in por_canal and
// leave por_pagina empty.
TEST(ModelosLeitura, AnalyticsTemplateIsReadBack) {
    const std::string bytes = montar_modelo_analytics();
    const AnalyticsData d = ler_arquivo_analytics(bytes, "modelo_ga.xlsx");
    EXPECT_TRUE(d.por_pagina.empty());
    ASSERT_EQ(d.por_canal.size(), 3u);
    EXPECT_EQ(d.por_canal[0].canal, "Organic Search");
    EXPECT_EQ(d.por_canal[0].sessoes, 8200);
    EXPECT_EQ(d.por_canal[0].usuarios, 6100);
    EXPECT_EQ(d.por_canal[0].receita, 24500);
    EXPECT_DOUBLE_EQ(d.por_canal[0].engajamento, 0.58);
    EXPECT_EQ(d.por_canal[2].canal, "Paid Search");
    // The template states no date range, and the reader must report that as an absent period
    // instead of inventing one.
    EXPECT_FALSE(d.periodo.has_value());
}

} // namespace
} // namespace morvelta::ruptura
