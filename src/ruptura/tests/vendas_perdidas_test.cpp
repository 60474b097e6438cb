/*
 * Checks the estimate of sales lost to missing stock, together with the restock list and the
 * data-origin notes that come out of the same result. A test takes a fixture of stock, search,
 * analytics and stock history, changes a few of its fields, and calls resultado, whose arguments
 * choose whether history is used and which orders and order dates go in. The estimate multiplies a
 * page's clicks by the share of days without stock and by the revenue per session. Expected
 * numbers are worked out by hand from the fixture, so a change to its data moves assertions across
 * several tests.
 */
#include "ruptura/tests/vendas_perdidas_fixture.h"

#include <gtest/gtest.h>

namespace morvelta::ruptura {
namespace {

using testing::FixtureVendas;

// Returns a pointer into r, so the result must be a named object that outlives the pointer;
// passing a temporary would leave it dangling. A null return means that the page is not in the
// loss list, which the tests also use as an expected outcome.
const VendaPerdidaProduto *produto(const StockOutResult &r, const std::string &caminho) {
    for (const VendaPerdidaProduto &p : r.vendas_perdidas.produtos)
        if (p.caminho == caminho)
            return &p;
    return nullptr;
}

// Keeps the list's own order, so comparing the returned vector checks the sorting as well as the
// contents.
std::vector<std::string> skus(const Reposicao &rep) {
    std::vector<std::string> out;
    for (const ReposicaoItem &i : rep.itens)
        out.push_back(i.sku_id);
    return out;
}

TEST(VendasPerdidas, WorkedByHandFromTheHistory) {
    const FixtureVendas f;
    const StockOutResult r = f.resultado();
    const VendasPerdidas &vp = r.vendas_perdidas;
    // Stops here on another state, because the optionals read below hold values only when the
    // estimate was calculated.
    ASSERT_EQ(vp.estado, "calculado") << vp.aviso;
    EXPECT_EQ(vp.dias_periodo, 10);
    EXPECT_EQ(vp.dias_cobertos, 10);
    EXPECT_EQ(vp.fonte_receita, "ga_organico");
    // 2.500 of organic revenue over 1.000 organic sessions gives 2.5, a value a double holds
    // exactly.
    EXPECT_DOUBLE_EQ(*vp.receita_por_sessao, 2.5);
    EXPECT_TRUE(vp.aviso.empty()) << vp.aviso;

    struct Esperado {
        const char *caminho;
        double dias, pct, valor;
    };
    // A page's loss is clicks x share x 2.5. A: 100 x 0.6 x 2.5 = 150. B has two SKUs, one out for
    // 7 days and one for none, so the page gets the mean of 3.5 days and 200 x 0.35 x 2.5 = 175. C
    // shows 5 days but a share of 1.0: the share is taken over the days known for that product,
    // not over the 10 of the period.
    for (const Esperado &e :
         {Esperado{"/anel-a/p", 6, 0.6, 150}, Esperado{"/brinco-b/p", 3.5, 0.35, 175},
          Esperado{"/colar-c/p", 5, 1.0, 125}}) {
        const VendaPerdidaProduto *p = produto(r, e.caminho);
        ASSERT_NE(p, nullptr) << e.caminho;
        EXPECT_DOUBLE_EQ(*p->dias_sem_estoque, e.dias) << e.caminho;
        EXPECT_DOUBLE_EQ(*p->pct_periodo, e.pct) << e.caminho;
        EXPECT_NEAR(*p->valor_estimado, e.valor, 1e-9) << e.caminho;
    }
    // D has no history: nothing is made up for it; the healthy E is not at risk.
    const VendaPerdidaProduto *d = produto(r, "/pulseira-d/p");
    // The product with no history still has its entry, so the page is listed as at risk while its
    // days and value stay empty. Empty means unknown and must not turn into 0.
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->dias_sem_estoque);
    EXPECT_FALSE(d->valor_estimado);
    EXPECT_EQ(produto(r, "/tiara-e/p"), nullptr);
    // 175 + 150 + 125; the unknown product adds nothing to the sum.
    EXPECT_NEAR(*vp.total_estimado, 450, 1e-9);
    ASSERT_EQ(vp.produtos.size(), 4u);
    // Largest loss first, with the unknown value after the known ones.
    EXPECT_EQ(vp.produtos[0].caminho, "/brinco-b/p");
    EXPECT_EQ(vp.produtos[1].caminho, "/anel-a/p");
    EXPECT_EQ(vp.produtos[2].caminho, "/colar-c/p");
    EXPECT_EQ(vp.produtos[3].caminho, "/pulseira-d/p");
    // The explanation shown to the user is part of the contract, including Brazilian number
    // format: a comma before the decimals and a dot between thousands.
    EXPECT_NE(vp.metodo.find("R$ 2,50 = R$ 2.500,00 ÷ 1.000 sessoes da busca organica"),
              std::string::npos)
        << vp.metodo;
}

TEST(VendasPerdidas, RevenuePerSessionFromGaThenOrdersThenNone) {
    const FixtureVendas base;
    std::vector<LegacyOrder> pedidos(1);
    pedidos[0].orderId = "1";
    pedidos[0].status = "invoiced";
    pedidos[0].totalValue = 300000; // R$ 3.000,00
    const LegacyDetails detalhes;
    // Holds the addresses of pedidos and detalhes, so both must stay alive and in place while the
    // cases below run.
    PedidosDoPeriodo com_pedidos{&pedidos, &detalhes, "2025-01-01", "2025-01-10"};

    struct Caso {
        const char *nome;
        double receita_organica;
        bool pedidos;
        const char *estado, *fonte;
        std::optional<double> por_sessao;
        const char *trecho; // of the method or the warning
    };
    // The first case also passes orders, which shows that organic revenue wins when both sources
    // exist. With organic revenue at 0 the orders take over, and with neither the source is an
    // empty string and the revenue per session has no value.
    const Caso casos[] = {
        {"organic revenue", 2500, true, "calculado", "ga_organico", 2.5, "busca organica no GA"},
        // 3.000 invoiced over the 1.500 sessions of both channels
        {"orders", 0, true, "calculado", "pedidos", 2.0, "faturados nos pedidos do periodo"},
        {"neither", 0, false, "sem_receita", "", std::nullopt,
         "nenhum periodo de pedidos foi informado"},
    };
    for (const Caso &c : casos) {
        FixtureVendas f;
        // Entry 0 is the organic search channel; setting its revenue to 0 is what makes the
        // calculation look at the orders.
        f.analytics.por_canal[0].receita = c.receita_organica;
        const StockOutResult r = c.pedidos
                                     ? f.resultado(true, com_pedidos, "2025-01-01", "2025-01-10")
                                     : f.resultado(true);
        const VendasPerdidas &vp = r.vendas_perdidas;
        EXPECT_EQ(vp.estado, c.estado) << c.nome;
        EXPECT_EQ(vp.fonte_receita, c.fonte) << c.nome;
        // Compares the optionals themselves, so an empty value matches only an empty value and
        // never a 0.
        EXPECT_EQ(vp.receita_por_sessao, c.por_sessao) << c.nome;
        EXPECT_NE((vp.metodo + " " + vp.aviso).find(c.trecho), std::string::npos)
            << c.nome << ": " << vp.metodo << " / " << vp.aviso;
        const VendaPerdidaProduto *a = produto(r, "/anel-a/p");
        ASSERT_NE(a, nullptr);
        // the days are known in every case; the money only with a revenue per session
        EXPECT_DOUBLE_EQ(*a->dias_sem_estoque, 6) << c.nome;
        // 100 clicks x 0.6 gives 150 at 2.5 per session and 120 at 2.0.
        if (c.por_sessao)
            EXPECT_NEAR(*a->valor_estimado, 100 * 0.6 * *c.por_sessao, 1e-9) << c.nome;
        else
            EXPECT_FALSE(a->valor_estimado || vp.total_estimado) << c.nome;
    }
}

TEST(VendasPerdidas, WithoutHistoryOnlyTheSchedulingLine) {
    const FixtureVendas f;
    const StockOutResult com = f.resultado(true);
    // The same fixture is used with and without history, so differences between the two results
    // come from the history alone.
    const StockOutResult sem = f.resultado(false);
    EXPECT_EQ(sem.vendas_perdidas.estado, "sem_historico");
    EXPECT_NE(sem.vendas_perdidas.aviso.find("Agende snapshots de estoque"), std::string::npos);
    EXPECT_FALSE(sem.vendas_perdidas.total_estimado);
    for (const VendaPerdidaProduto &p : sem.vendas_perdidas.produtos)
        EXPECT_FALSE(p.dias_sem_estoque || p.valor_estimado) << p.caminho;
    // the analysis itself is the same
    EXPECT_EQ(sem.linhas.size(), com.linhas.size());
    EXPECT_DOUBLE_EQ(sem.resumo.cliques_em_risco_total, com.resumo.cliques_em_risco_total);
}

TEST(VendasPerdidas, HistoryThatDoesNotCoverThePeriod) {
    FixtureVendas f;
    // begins on the 6th: half the period is known
    f.historico = {{"A1", "2025-01-06", 0}, {"B1", "2025-01-06", 0}};
    StockOutResult r = f.resultado();
    EXPECT_EQ(r.vendas_perdidas.estado, "calculado");
    // The 6th to the 10th, both ends counted, are 5 days.
    EXPECT_EQ(r.vendas_perdidas.dias_cobertos, 5);
    EXPECT_NE(r.vendas_perdidas.aviso.find("cobre 5 dos 10 dias do periodo (desde 06/01/2025)"),
              std::string::npos)
        << r.vendas_perdidas.aviso;
    // A1 known for 5 days, all at 0: its whole clicks count
    EXPECT_NEAR(*produto(r, "/anel-a/p")->valor_estimado, 100 * 1.0 * 2.5, 1e-9);

    // begins after the period
    f.historico = {{"A1", "2025-02-06", 0}};
    // The history now starts after the last traffic day, so no day of the period is known. This is
    // a state of its own, apart from having no history at all.
    r = f.resultado();
    EXPECT_EQ(r.vendas_perdidas.estado, "fora_do_periodo");
    EXPECT_NE(r.vendas_perdidas.aviso.find("comeca depois do periodo do trafego"),
              std::string::npos);

    // no period in the files
    f = FixtureVendas();
    // Both traffic sources lose their period, leaving no dates to lay the history over, and the
    // origin notes have none to show either.
    f.busca.periodo.reset();
    f.analytics.periodo.reset();
    r = f.resultado();
    EXPECT_EQ(r.vendas_perdidas.estado, "sem_periodo");
    EXPECT_FALSE(r.origem.periodo_trafego);
}

TEST(Reposicao, OrderAndHeadline) {
    const FixtureVendas f;
    // With history: by estimated loss; D1 (unknown) and B2 (0) after, D1 first by clicks at
    // risk. E1 is healthy and absent.
    const StockOutResult com = f.resultado(true);
    EXPECT_EQ(skus(com.reposicao), (std::vector<std::string>{"B1", "A1", "C1", "D1", "B2"}));
    const ReposicaoItem &b1 = com.reposicao.itens[0];
    EXPECT_EQ(b1.referencia, "REF-B1");
    EXPECT_EQ(b1.nome, "Brinco B");
    EXPECT_EQ(b1.variacao, "Prata");
    EXPECT_EQ(b1.caminho, "/brinco-b/p");
    EXPECT_EQ(b1.qtd_atual, 0);
    // Days here belong to the single SKU, 7 for B1, while the page's entry in the loss list has
    // the mean of its two SKUs, 3.5.
    EXPECT_EQ(b1.dias_sem_estoque, 7);
    EXPECT_NEAR(*b1.valor_estimado, 175, 1e-9); // 200 x 0.7 / 2 SKUs x 2.5
    EXPECT_FALSE(com.reposicao.itens[3].dias_sem_estoque);
    // Counts products, not SKUs: the list has five items, but B1 and B2 share one page and count
    // once.
    EXPECT_EQ(com.reposicao.frase,
              "4 produtos sem estoque concentram 380 cliques no periodo; as vendas perdidas "
              "estimadas somam R$ 450,00.");

    // Without history: by clicks at risk (B1 and A1 both 100; B1's page has more clicks).
    const StockOutResult sem = f.resultado(false);
    EXPECT_EQ(skus(sem.reposicao), (std::vector<std::string>{"B1", "A1", "C1", "D1", "B2"}));
    EXPECT_DOUBLE_EQ(sem.reposicao.itens[0].cliques_risco, 100);
    EXPECT_FALSE(sem.reposicao.itens[0].dias_sem_estoque);
    EXPECT_EQ(sem.reposicao.frase, "4 produtos sem estoque concentram 380 cliques no periodo.");

    // Only low stock left, thousands in the clicks
    FixtureVendas baixo;
    // A quantity of 2 instead of 0 leaves nothing out of stock, which moves the headline to its
    // low-stock wording. With one product left it also needs the singular forms.
    baixo.estoque = {testing::item_vp("A1", "https://loja.example/anel-a/p", 2, "Anel A")};
    baixo.busca.linhas[0].cliques = 1826;
    const StockOutResult b = baixo.resultado(false);
    EXPECT_EQ(b.reposicao.frase, "1 produto com estoque baixo concentra 1.826 cliques no periodo.");
}

TEST(OrigemDados, StockReadTimeSourcesAndPeriodWarning) {
    const FixtureVendas f;
    // The orders themselves are empty here; the two dates are enough to trigger the comparison
    // with the traffic period.
    const StockOutResult r = f.resultado(true, {}, "2026-12-01", "2026-12-31");
    EXPECT_EQ(r.origem.estoque_lido_em, "2025-01-11T12:30:00-03:00");
    EXPECT_EQ(r.origem.fonte_busca, "arquivo");
    EXPECT_EQ(r.origem.periodo_trafego, "01/01/2025 a 10/01/2025");
    EXPECT_EQ(r.origem.aviso_periodos,
              "Atencao: o periodo do trafego (01/01/2025 a 10/01/2025) e o dos pedidos "
              "(01/12/2026 a 31/12/2026) nao se sobrepoem; os cliques e os pedidos falam de dias "
              "diferentes.");
    // touching on one day is an overlap; no orders period gives no warning
    EXPECT_EQ(f.resultado(true, {}, "2025-01-10", "2025-02-10").origem.aviso_periodos, "");
    EXPECT_EQ(f.resultado(true).origem.aviso_periodos, "");
}

TEST(OrigemDados, PeriodTexts) {
    struct Caso {
        const char *texto;
        std::optional<std::pair<std::string, std::string>> esperado;
    };
    // The expected side is in ISO form, year first, while the text has day first. Outer blanks are
    // accepted, but leftover text after the second date rejects the whole string.
    const Caso casos[] = {
        {"01/01/2025 a 10/01/2025",
         std::pair<std::string, std::string>{"2025-01-01", "2025-01-10"}},
        {" 28/02/2024 a 01/03/2024 ",
         std::pair<std::string, std::string>{"2024-02-28", "2024-03-01"}},
        {"31/02/2025 a 01/03/2025", std::nullopt}, // no such day
        {"10/01/2025 a 01/01/2025", std::nullopt}, // ends before it starts
        {"20250101 a 20250110", std::nullopt},     // the 8 digits of an unreadable date
        {"01/01/2025 a 10/01/2025 x", std::nullopt},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(periodo_iso(c.texto), c.esperado) << c.texto;
    EXPECT_TRUE(canal_organico("Organic Search"));
    EXPECT_TRUE(canal_organico("Busca orgânica"));
    // The word "Organic" alone is not enough: social traffic must stay out of the search channel
    // from which the revenue per session is taken.
    EXPECT_FALSE(canal_organico("Organic Social"));
}

} // namespace
} // namespace morvelta::ruptura
