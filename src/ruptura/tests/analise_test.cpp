/*
 * Checks the stock-out analysis from its small steps up to the whole: grouping and classifying
 * SKUs, counting stock by category, matching a page path to a category, then analisar_ruptura over
 * stock, search and analytics rows together, and last the order figures. The helpers build input
 * rows in memory, and the expected values are worked out by hand, apart from one test that
 * compares the word index with a plain scan. Rows from different sources meet through the
 * normalised path, so several cases spell one page in more than one way.
 */
#include "domain/caminho.h"
#include "ruptura/analise.h"
#include "ruptura/detail/analise_passos.h"
#include "ruptura/leitores.h"

#include <gtest/gtest.h>
#include <random>

namespace morvelta::ruptura {
namespace {

LegacyStockItem sku(std::string url, std::int64_t qtd, std::string nome = "Produto",
                    std::string categoria = "Aneis", std::string ref = "") {
    LegacyStockItem i;
    i.url = std::move(url);
    i.qtd = qtd;
    i.nome = std::move(nome);
    i.categoria = std::move(categoria);
    i.referencia = std::move(ref);
    return i;
}

LegacyStockItem ilimitado(std::string url) {
    LegacyStockItem i = sku(std::move(url), 99999);
    i.unlimited = true;
    return i;
}

// The path is normalised from the URL here, since the analysis joins search rows with stock by
// path. A position of 0 stands for no position.
SearchConsoleRow busca(const std::string &url, double cliques, double impressoes = 0,
                       double posicao = 0) {
    return {url, domain::normalizar_caminho(url), cliques, impressoes, 0, posicao};
}

// Null when the path has no line, which the tests use to check an absence. The pointer aims into
// r.linhas, so it lasts no longer than r.
const StockOutLine *linha(const StockOutResult &r, const std::string &caminho) {
    for (const StockOutLine &l : r.linhas)
        if (l.caminho == caminho)
            return &l;
    return nullptr;
}

// Units at zero are looked at first: some make a partial stock-out, all of them a total one.
// Otherwise the lowest quantity is compared with the limit, the limit itself counting as low.
TEST(Classificacao, SituationOfEachStockShape) {
    struct Caso {
        std::vector<std::int64_t> qtds;
        std::int64_t limite;
        std::string situacao, nivel;
        double pct;
        std::int64_t minima;
    };
    // The share is zeroed units over the total: {0, 0, 3} gives 2/3. In {-2, 0} one unit of two is
    // at zero, so the share is 0.5 while the minimum is -2.
    const Caso casos[] = {
        {{0, 0, 3}, 5, "Ruptura parcial", "Medio", 2.0 / 3, 0},
        {{0, 0}, 5, "Ruptura total", "Alto", 1.0, 0},
        {{0, 0}, -100, "Ruptura total", "Alto", 1.0, 0}, // the limit never hides stock-outs
        {{4, 7}, 5, "Estoque baixo", "Medio", 0.0, 4},
        {{4, 7}, 3, "Estoque saudavel", "", 0.0, 4},
        {{5}, 5, "Estoque baixo", "Medio", 0.0, 5},
        {{6}, 5, "Estoque saudavel", "", 0.0, 6},
        {{-2, 8}, 0, "Estoque baixo", "Medio", 0.0, -2}, // negative is below, not zero
        {{-2, 0}, 5, "Ruptura parcial", "Medio", 0.5, -2},
    };
    for (const Caso &c : casos) {
        std::vector<LegacyStockItem> estoque;
        for (std::int64_t q : c.qtds)
            estoque.push_back(sku("/anel/p", q));
        auto classes = classificar_produtos(agrupar_estoque_por_produto(estoque), c.limite);
        ASSERT_EQ(classes.size(), 1u);
        const ProductStockClass &p = classes.begin()->second;
        SCOPED_TRACE(::testing::PrintToString(c.qtds) + " limite " + std::to_string(c.limite));
        EXPECT_EQ(p.situacao, c.situacao);
        EXPECT_EQ(p.nivel_risco, c.nivel);
        EXPECT_DOUBLE_EQ(p.pct_sem_estoque, c.pct);
        EXPECT_EQ(p.qtd_minima, c.minima);
        EXPECT_EQ(p.variacoes_total, std::int64_t(c.qtds.size()));
    }
}

TEST(Classificacao, GroupsByNormalisedPathAndCountsOnlyCountedSkus) {
    LegacyStockItem kit = sku("/anel/p", 0, "Kit", "Kits", "K9");
    kit.kit_unverified = true;
    LegacyStockItem unl = ilimitado("/anel/p");
    unl.referencia = "U1";
    LegacyStockItem nao_lido = sku("/anel/p", 0, "", "", "N1");
    nao_lido.estoque_nao_lido = true;
    // Case, host, trailing slash and query are dropped from the path, so the first row joins the
    // /anel/p group. Eight rows land there; the category page and the empty URL belong to no
    // group, and the unlimited product forms the second.
    std::vector<LegacyStockItem> estoque = {
        sku("https://loja.example/Anel/P/?utm=x", 3, "", "", "C"),
        sku("/anel/p", 9, "Outro nome", "Outra", "A"),
        kit,
        unl,
        nao_lido,
        sku("/anel/p", 4, "", "", "B"),
        sku("/anel/p", 4, "", "", "A"),
        sku("/anel/p", 4, "", "", "D"),
        sku("/categoria/aneis", 0), // not a product page
        sku("", 0),
        ilimitado("/so-ilimitado/p"),
    };
    auto grupos = agrupar_estoque_por_produto(estoque);
    ASSERT_EQ(grupos.size(), 2u);
    EXPECT_EQ(grupos.begin()->first, "/anel/p");
    EXPECT_EQ(grupos.begin()->second.itens.size(), 8u);

    auto classes = classificar_produtos(grupos, 5);
    ASSERT_EQ(classes.size(), 1u) << "a product with only unlimited SKUs is not classified";
    ProductStockClass p = *classes.find("/anel/p");
    EXPECT_EQ(p.produto, "(sem nome)");
    EXPECT_EQ(p.categoria, "(sem categoria)");
    EXPECT_EQ(p.variacoes_total, 5);
    EXPECT_EQ(p.variacoes_zeradas, 0) << "neither the kit nor the unread unit at 0 is counted";
    // References are sorted with repeats removed, and past three the rest becomes an ellipsis: C,
    // A, B, A, D gives A, B, C and the dots.
    EXPECT_EQ(p.referencia, "A, B, C, ...");

    estoque.resize(2);
    p = classificar_produtos(agrupar_estoque_por_produto(estoque), 5).begin()->second;
    EXPECT_EQ(p.referencia, "A, C");
}

TEST(Categorias, IndexBandsAndRollupOrder) {
    LegacyStockItem kit = sku("", 0, "", "Brincos");
    kit.kit_unverified = true;
    // Seven rows fall under Aneis, the padded " Aneis " included because the name is trimmed; an
    // empty URL does not keep a SKU out. The quantities sit on both sides of the band edges, such
    // as 5 and 6 or 10 and 11.
    std::vector<LegacyStockItem> estoque = {
        sku("", 0, "", " Aneis "),  sku("", 1, "", "Aneis"),
        sku("", 5, "", "Aneis"),    sku("", -3, "", "Aneis"),
        sku("", 6, "", "Aneis"),    sku("", 10, "", "Aneis"),
        sku("", 11, "", "Aneis"),   sku("", 0, "", ""),
        sku("", 12, "", "Colares"), kit,
        ilimitado("/x/p"),
    };
    // ilimitado leaves the default category Aneis. Moving the SKU to Brincos gives that category
    // two SKUs, both uncounted, so its absence from the index shows the rule.
    estoque.back().categoria = "Brincos";
    IndiceCategorias indice = indice_categorias(estoque);
    ASSERT_EQ(indice.size(), 3u) << "categories of uncounted SKUs are not in the index";
    const CategoryRollupRow &a = *indice.find("Aneis");
    EXPECT_EQ(a.sku_total, 7);
    EXPECT_EQ(a.sem_estoque, 1);
    EXPECT_EQ(a.critico, 1);
    EXPECT_EQ(a.alerta, 2);
    EXPECT_EQ(a.baixo, 2);
    EXPECT_EQ(a.ok, 1);

    // Sorted by share without stock, highest first: 1 of 1, 1 of 7, 0 of 1. At risk means any band
    // but ok, hence 6 of 7.
    auto rollup = rollup_categorias(indice);
    ASSERT_EQ(rollup.size(), 3u);
    EXPECT_EQ(rollup[0].categoria, "(sem categoria)");
    EXPECT_DOUBLE_EQ(rollup[0].pct_sem_estoque, 1.0);
    EXPECT_EQ(rollup[1].categoria, "Aneis");
    EXPECT_DOUBLE_EQ(rollup[1].pct_sem_estoque, 1.0 / 7);
    EXPECT_DOUBLE_EQ(rollup[1].pct_em_risco, 6.0 / 7);
    EXPECT_EQ(rollup[2].categoria, "Colares");
    EXPECT_DOUBLE_EQ(rollup[2].pct_em_risco, 0.0);
}

// Words come back in lower case without accents, sorted and without repeats; "de" and the
// two-letter "TV" are dropped. The scan test below relies on the sorted order for its binary
// search.
TEST(Categorias, WordsOfATextAndOfAPath) {
    EXPECT_EQ(_tokens("Anéis de Ouro"), (std::vector<std::string>{"aneis", "ouro"}));
    EXPECT_EQ(_tokens("TV"), std::vector<std::string>{});
    EXPECT_EQ(_tokens("Kit_BOLSAS-couro 2024 couro"),
              (std::vector<std::string>{"2024", "bolsas", "couro", "kit"}));
    EXPECT_EQ(palavras_do_caminho("/colecao/anéis-de_prata/"),
              (std::vector<std::string>{"aneis", "colecao", "prata"}));
}

// A category's score is the share of its own words found in the path, and it needs at least 0.6:
// three words of five just pass, one of two does not. On equal scores the category with more words
// in common wins, so "Anéis de Prata" beats "Anéis" in either order.
TEST(Categorias, BestCategoryScoresAndTies) {
    struct Caso {
        std::vector<std::string> categorias;
        std::string caminho;
        std::optional<std::string> esperada;
    };
    const Caso casos[] = {
        {{"Anéis", "Anéis de Prata"}, "/aneis-de-prata", "Anéis de Prata"},
        {{"Anéis de Prata", "Anéis"}, "/aneis-de-prata", "Anéis de Prata"},
        {{"Brincos de Ouro"}, "/brincos", std::nullopt}, // 0.5
        {{"TV"}, "/tv", std::nullopt},                   // no words
        {{"Bolsas Couro Preto Festa Luxo"}, "/bolsas-couro-preto", "Bolsas Couro Preto Festa Luxo"},
        {{"Aneis", "Anéis"}, "/aneis", "Aneis"}, // full tie: the first
        {{"Anéis", "Aneis"}, "/aneis", "Anéis"},
        {{"Colares Prata", "Prata"}, "/colares-prata", "Colares Prata"}, // 1.0 with 2 words
        {{"Aneis"}, "/", std::nullopt},
    };
    for (const Caso &c : casos) {
        PalavrasDeCategorias p(c.categorias);
        EXPECT_EQ(_melhor_categoria(c.caminho, p), c.esperada)
            << c.caminho << " vs " << ::testing::PrintToString(c.categorias);
    }
}

// The word index must give what a scan of every category in index order gives.
TEST(Categorias, IndexAgreesWithAScanOfEveryCategory) {
    // A fixed seed and a plain modulo instead of a standard distribution give the same words on
    // every platform, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::vector<std::string> vocab = {"aneis", "prata", "ouro",  "brincos", "colar",
                                            "festa", "kit",   "couro", "bolsa",   "verao"};
    auto palavras = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? " " : "") + vocab[rng() % vocab.size()];
        return s;
    };
    // Sixty categories drawn from ten words produce many overlaps and ties, where an index is
    // likeliest to part from the scan.
    std::vector<std::string> cats;
    for (int i = 0; i < 60; ++i)
        cats.push_back(palavras(1 + int(rng() % 4)));
    PalavrasDeCategorias indice(cats);
    int achadas = 0;
    for (int k = 0; k < 2000; ++k) {
        std::string caminho = "/" + palavras(1 + int(rng() % 5));
        for (char &ch : caminho)
            if (ch == ' ')
                ch = '-';
        const auto pagina = _tokens(caminho);
        std::optional<std::string> scan;
        double best = 0;
        std::size_t best_common = 0;
        for (const std::string &c : cats) {
            const auto w = _tokens(c);
            if (w.empty() || pagina.empty())
                continue;
            std::size_t common = 0;
            for (const auto &x : w)
                common += std::binary_search(pagina.begin(), pagina.end(), x);
            const double score = double(common) / double(w.size());
            // The comparisons are strict, so in a full tie the earlier category stays. Equal
            // fractions such as 1/1 and 2/2 divide to the same double, which lets == detect the
            // tie.
            if (score >= 0.6 &&
                (!scan || score > best || (score == best && common > best_common))) {
                scan = c;
                best = score;
                best_common = common;
            }
        }
        achadas += scan.has_value();
        ASSERT_EQ(_melhor_categoria(caminho, indice), scan) << caminho;
    }
    // Agreement on no match alone would prove little; this demands that over 200 of the 2000 paths
    // really find a category.
    EXPECT_GT(achadas, 200);
}

TEST(Analise, ProductLinesDemandAndUnmatchedPages) {
    // One product for each outcome: partial, low, total with clicks, total with impressions only,
    // total with no demand, and unlimited.
    std::vector<LegacyStockItem> estoque = {
        sku("/parcial/p", 0, "Parcial"),
        sku("/parcial/p", 0, "Parcial"),
        sku("/parcial/p", 3, "Parcial"),
        sku("/baixo/p", 4, "Baixo"),
        sku("/baixo/p", 7, "Baixo"),
        sku("/zerado/p", 0, "Zerado"),
        sku("/sem-clique/p", 0, "Sem clique"),
        sku("/sem-procura/p", 0, "Sem procura"),
        ilimitado("/ilimitado/p"),
    };
    SearchConsoleData sc;
    // The first three rows are one page after normalising, so they add up to 90 clicks and 600
    // impressions. Two of its three SKUs are at zero, which puts 90 * 2/3 = 60 clicks at risk.
    sc.linhas = {busca("https://loja.example/Parcial/p", 50, 500, 3),
                 busca("https://loja.example/parcial/p?x=1", 40, 100, 0),
                 busca("/parcial/p", 0, 0, 4.2),
                 busca("/baixo/p", 30),
                 busca("/zerado/p", 10),
                 busca("/sem-clique/p", 0, 80),
                 busca("https://loja.example/Ilimitado/p", 7, 70),
                 busca("/fora-de-linha/p", 3)};
    sc.periodo = "01/01/2024 a 31/01/2024";
    AnalyticsData ga;
    ga.por_pagina = {{"/parcial/p", 12, 9}, {"/so-ga/p", 5, 4}, {"/sem-procura/p", 0, 0}};
    ga.por_canal = {{"Organic Search", 10, 8, 100, 0.5}};

    // Between the limits 5 and 3 just /baixo/p changes: its lowest SKU has 4, so it is low stock
    // under the first and healthy under the second.
    for (std::int64_t limite : {5, 3}) {
        SCOPED_TRACE(limite);
        StockOutResult r = analisar_ruptura(estoque, sc, ga, limite, {}, "sim");
        const StockOutLine *p = linha(r, "/parcial/p");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->tipo, "Produto");
        EXPECT_EQ(p->cliques, 90);
        EXPECT_DOUBLE_EQ(p->cliques_risco, 60);
        EXPECT_EQ(p->impressoes, 600);
        EXPECT_EQ(p->sessoes, 12);
        EXPECT_EQ(p->usuarios, 9);
        EXPECT_EQ(p->posicao_media, 3.6); // mean of 3 and 4.2; the 0 is left out
        EXPECT_EQ(p->qtd_minima, 0);

        const StockOutLine *b = linha(r, "/baixo/p");
        EXPECT_EQ(b != nullptr, limite == 5);
        if (b) {
            EXPECT_EQ(b->cliques_risco, 0);
        }
        EXPECT_FALSE(linha(r, "/sem-procura/p")) << "no demand, no line";
        const StockOutLine *sem = linha(r, "/sem-clique/p");
        ASSERT_TRUE(sem);
        EXPECT_FALSE(sem->posicao_media.has_value());

        // Lines by clicks at risk; the page with impressions only comes after every line with
        // clicks at risk, and the low-stock product with 30 clicks (and 0 at risk) before it.
        std::vector<std::string> ordem;
        for (const StockOutLine &l : r.linhas)
            ordem.push_back(l.caminho);
        if (limite == 5)
            EXPECT_EQ(ordem, (std::vector<std::string>{"/parcial/p", "/zerado/p", "/baixo/p",
                                                       "/sem-clique/p"}));
        else
            EXPECT_EQ(ordem,
                      (std::vector<std::string>{"/parcial/p", "/zerado/p", "/sem-clique/p"}));

        // Sorted by clicks: 7, 3 and 0. The unlimited product is among them because it has no
        // classification to match, and the last page is known from Analytics alone, so it is
        // listed by its path.
        ASSERT_EQ(r.nao_encontrados.size(), 3u);
        EXPECT_EQ(r.nao_encontrados[0].pagina, "https://loja.example/Ilimitado/p");
        EXPECT_EQ(r.nao_encontrados[0].impressoes, 70);
        EXPECT_EQ(r.nao_encontrados[1].pagina, "/fora-de-linha/p");
        EXPECT_EQ(r.nao_encontrados[2].pagina, "/so-ga/p");
        EXPECT_EQ(r.nao_encontrados[2].sessoes, 5);

        const StockOutSummary &s = r.resumo;
        EXPECT_EQ(s.avisa_me_status, "sim");
        EXPECT_EQ(s.catalogo_total_produtos, 5) << "the unlimited-only product is not counted";
        // /zerado/p, /sem-clique/p and /sem-procura/p: the catalogue counts ignore demand. The
        // risk count below adds /parcial/p, and also /baixo/p under limit 5.
        EXPECT_EQ(s.catalogo_sem_estoque, 3);
        EXPECT_EQ(s.catalogo_em_risco, limite == 5 ? 5 : 4);
        // Products with at least one SKU at zero, whatever the limit: 4 of 5.
        EXPECT_EQ(s.catalogo_avisame_ativo, 4);
        EXPECT_DOUBLE_EQ(s.pct_catalogo_avisame_ativo, 0.8);
        EXPECT_EQ(s.cliques_pdp_total, 130) << "a healthy product's clicks still count";
        // Whole page clicks, 90 + 10, plus the 30 of /baixo/p under limit 5. The total at risk
        // further down weighs them by the share at zero instead, 60 + 10.
        EXPECT_EQ(s.cliques_pdp_risco, limite == 5 ? 130 : 100);
        EXPECT_EQ(s.produtos_no_relatorio, limite == 5 ? 4 : 3);
        EXPECT_EQ(s.ruptura_total, 2);
        EXPECT_EQ(s.ruptura_parcial, 1);
        EXPECT_EQ(s.estoque_baixo, limite == 5 ? 1 : 0);
        EXPECT_DOUBLE_EQ(s.cliques_em_risco_total, 70);
        EXPECT_EQ(s.paginas_nao_identificadas, 3);
        EXPECT_EQ(r.periodo_busca, sc.periodo);
        EXPECT_FALSE(r.periodo_ga.has_value());
        ASSERT_EQ(r.canais_ga.size(), 1u);
        EXPECT_EQ(r.canais_ga[0].canal, "Organic Search");
    }
}

TEST(Analise, CategoryPagesByShareWithoutStock) {
    struct Caso {
        int zerados;
        std::string situacao;
    };
    // Of ten SKUs, four at zero are a high stock-out, two or three a moderate one, and one is too
    // few for a line.
    const Caso casos[] = {{3, "Categoria com ruptura moderada"},
                          {4, "Categoria com ruptura alta"},
                          {2, "Categoria com ruptura moderada"},
                          {1, ""}};
    for (const Caso &c : casos) {
        std::vector<LegacyStockItem> estoque;
        for (int i = 0; i < 10; ++i)
            estoque.push_back(sku("/item-" + std::to_string(i) + "/p", i < c.zerados ? 0 : 20,
                                  "Item", "Anéis de Prata"));
        SearchConsoleData sc;
        sc.linhas = {busca("https://loja.example/joias/aneis-de-prata?page=2", 20, 100),
                     busca("/aneis-prata", 0, 0)}; // no demand: skipped
        AnalyticsData ga;
        ga.por_pagina = {{"/prata-aneis", 0, 40}}; // users alone do not make a category line
        StockOutResult r = analisar_ruptura(estoque, sc, ga, 5);
        SCOPED_TRACE(c.zerados);
        if (c.situacao.empty()) {
            EXPECT_TRUE(r.linhas.empty());
            EXPECT_EQ(r.resumo.categorias_no_relatorio, 0);
            continue;
        }
        ASSERT_EQ(r.linhas.size(), 1u);
        const StockOutLine &l = r.linhas[0];
        EXPECT_EQ(l.tipo, "Categoria");
        EXPECT_EQ(l.situacao, c.situacao);
        EXPECT_EQ(l.nivel_risco, c.zerados >= 4 ? "Alto" : "Medio");
        EXPECT_EQ(l.produto, "Anéis de Prata");
        EXPECT_EQ(l.caminho, "/joias/aneis-de-prata");
        EXPECT_EQ(l.variacoes_total, 10);
        EXPECT_EQ(l.variacoes_zeradas, c.zerados);
        EXPECT_FALSE(l.qtd_minima.has_value());
        // A category line takes the page's clicks by the share at zero: with 3 of 10, 20 clicks
        // give 6 at risk.
        EXPECT_DOUBLE_EQ(l.cliques_risco, 20 * c.zerados / 10.0);
        EXPECT_EQ(r.resumo.categorias_no_relatorio, 1);
        EXPECT_EQ(r.resumo.produtos_no_relatorio, 0);
        EXPECT_DOUBLE_EQ(r.resumo.cliques_em_risco_total, l.cliques_risco);
    }
}

TEST(Analise, UnmatchedPagesCutAtThreeHundredMostClickedFirst) {
    SearchConsoleData sc;
    // Clicks run from 0 to 6, fifty pages each. The 300 kept are those with 1 to 6 clicks, and the
    // fifty without clicks are left out.
    for (int i = 0; i < 350; ++i)
        sc.linhas.push_back(busca("/velho-" + std::to_string(i) + "/p", i % 7));
    StockOutResult r = analisar_ruptura({}, sc, {}, 5);
    ASSERT_EQ(r.nao_encontrados.size(), 300u);
    EXPECT_EQ(r.resumo.paginas_nao_identificadas, 300);
    // Among the fifty pages with 6 clicks the order of the input rows holds, 6 and then 13; sorted
    // as text, /velho-104/p would come before both.
    EXPECT_EQ(r.nao_encontrados.front().cliques, 6);
    EXPECT_EQ(r.nao_encontrados.front().pagina, "/velho-6/p"); // ties keep path order
    EXPECT_EQ(r.nao_encontrados[1].pagina, "/velho-13/p");
    for (std::size_t i = 1; i < r.nao_encontrados.size(); ++i)
        ASSERT_GE(r.nao_encontrados[i - 1].cliques, r.nao_encontrados[i].cliques);
    EXPECT_EQ(r.nao_encontrados.back().cliques, 1) << "the least clicked are the ones cut";
    EXPECT_EQ(r.resumo.catalogo_total_produtos, 0);
    EXPECT_EQ(r.resumo.pct_catalogo_em_risco, 0.0);
    EXPECT_EQ(r.resumo.pct_cliques_pdp_risco, 0.0);
}

/// The financial keys of a new summary.
StockOutSummary financeiro(const std::vector<LegacyOrder> *pedidos, const LegacyDetails *detalhes) {
    StockOutSummary s;
    calcular_financeiro(pedidos, detalhes, s);
    return s;
}

TEST(Financeiro, LostAndInvoicedFigures) {
    // Null and an empty list both mean no financial data, and the share is 0 rather than a
    // division by zero.
    EXPECT_FALSE(financeiro(nullptr, nullptr).tem_dados_financeiros);
    std::vector<LegacyOrder> vazio;
    const StockOutSummary zero = financeiro(&vazio, nullptr);
    EXPECT_FALSE(zero.tem_dados_financeiros);
    EXPECT_EQ(zero.pedidos_perdidos, 0);
    EXPECT_EQ(zero.valor_perdido, 0);
    EXPECT_EQ(zero.pct_perdido_vs_faturado, 0);

    // Totals are in cents: 30000 is 300.00. A loss is decided by the reason in the details, not by
    // the status, so order 4, cancelled with an empty reason, and order 5, without details, are
    // not counted.
    std::vector<LegacyOrder> pedidos = {
        {.orderId = "1", .totalValue = 30000, .status = "invoiced"},
        {.orderId = "2", .totalValue = 6000, .status = "canceled"},
        {.orderId = "3", .totalValue = 4000, .status = "canceled"},
        {.orderId = "4", .totalValue = 0, .status = "canceled"},
        {.orderId = "5", .totalValue = 12345, .status = "handling"},
    };
    LegacyDetails det;
    det.insert_or_assign("2", LegacyDetail{.motivo_perda = "Cancelado: FALTA DE ESTOQUE"});
    det.insert_or_assign("3", LegacyDetail{.motivo_perda = "Pagamento recusado"});
    det.insert_or_assign("4", LegacyDetail{.motivo_perda = ""});
    const StockOutSummary f = financeiro(&pedidos, &det);
    EXPECT_TRUE(f.tem_dados_financeiros);
    EXPECT_EQ(f.pedidos_perdidos, 2);
    EXPECT_EQ(f.valor_perdido, 100.0);
    EXPECT_EQ(f.receita_faturada, 300.0);
    EXPECT_EQ(f.pedidos_perdidos_falta_estoque, 1);
    EXPECT_DOUBLE_EQ(f.pct_perdidos_falta_estoque, 0.5);
    // The share is lost over lost plus invoiced, 100 / (100 + 300), not 100 / 300.
    EXPECT_DOUBLE_EQ(f.pct_perdido_vs_faturado, 0.25);

    // An invoiced order with a loss reason counts on both sides; no details means no losses.
    det.insert_or_assign("1", LegacyDetail{.motivo_perda = "Devolvido"});
    const StockOutSummary g = financeiro(&pedidos, &det);
    EXPECT_EQ(g.pedidos_perdidos, 3);
    EXPECT_EQ(g.valor_perdido, 400.0);
    EXPECT_EQ(g.receita_faturada, 300.0);
    EXPECT_EQ(financeiro(&pedidos, nullptr).pedidos_perdidos, 0);

    // Through the analysis, with the period text.
    StockOutResult r =
        analisar_ruptura({}, {}, {}, 5, {&pedidos, &det, "2024-03-01", "2024-03-31"});
    EXPECT_TRUE(r.resumo.tem_dados_financeiros);
    EXPECT_EQ(r.resumo.valor_perdido, 400.0);
    EXPECT_EQ(r.periodo_pedidos, "01/03/2024 a 31/03/2024");
    r = analisar_ruptura({}, {}, {}, 5);
    EXPECT_FALSE(r.resumo.tem_dados_financeiros);
    EXPECT_EQ(r.resumo.receita_faturada, 0);
    EXPECT_FALSE(r.periodo_pedidos.has_value());
}

// Both ends must be given as real year-month-day dates: 29 February 2024 exists, the 30th does
// not, and day-first input is refused.
TEST(Financeiro, OrdersPeriodText) {
    EXPECT_EQ(periodo_pedidos("2024-02-01", "2024-02-29"), "01/02/2024 a 29/02/2024");
    EXPECT_EQ(periodo_pedidos("2024-02-01", std::nullopt), std::nullopt);
    EXPECT_EQ(periodo_pedidos(std::nullopt, "2024-02-01"), std::nullopt);
    EXPECT_EQ(periodo_pedidos("2024-02-30", "2024-03-01"), std::nullopt);
    EXPECT_EQ(periodo_pedidos("01/02/2024", "2024-03-01"), std::nullopt);
}

} // namespace
} // namespace morvelta::ruptura
