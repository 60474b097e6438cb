// GA4 and Search Console through a linked account on the simulated Google: the retries and
// their waits (an injected sleeper), the stop during a wait, the single renewal on 401, the
// refusal texts, paging, the conversions to the readers' shapes and the options of an account.

#include "domain/caminho.h"
#include "google_fixture.h"
#include "google_integration/consultas.h"
#include "google_integration/errors.h"
#include "net/tests/run_util.h"
#include "net/time.h"

using namespace morvelta;
using namespace morvelta::google_integration;
using namespace morvelta::google_integration::testing;

namespace {

std::string ruptura_caminho(const std::string &s) { return domain::normalizar_caminho(s); }

const std::string SITE = "https://www.loja.example/";
const std::string MSG_403 =
    "O Google recusou a consulta (HTTP 403): a conta conectada pode nao ter acesso a essa "
    "propriedade/site, ou a API nao esta ativada no projeto Google";

class Consultas : public GoogleTest {
  protected:
    void SetUp() override {
        GoogleTest::SetUp();
        conta = conectar();
        sleeper = std::make_shared<net::FakeSleeper>();
    }

    template <class F> auto rodar(F make) { return net::testing::run(make, sleeper); }

    std::size_t pedidos(sim::GoogleApi api) {
        return g->server().requests_matching(sim::google_path_regex(api)).size();
    }

    /// The GoogleError that `make` ends with (a failure when it succeeds).
    template <class F> std::pair<std::string, std::string> falha(F make) {
        try {
            rodar(make);
        } catch (const GoogleError &e) {
            return {e.motivo(), e.mensagem()};
        }
        ADD_FAILURE() << "no GoogleError";
        return {};
    }

    std::int64_t conta = 0;
    std::shared_ptr<net::FakeSleeper> sleeper;
};

TEST_F(Consultas, TemporaryFailuresRetryWithDoublingWaits) {
    g->fail_next(sim::GoogleApi::sites, 4, 503);
    auto sites = rodar([&] { return listar_sites_gsc(conta); });
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(pedidos(sim::GoogleApi::sites), 5u);

    // The fifth failure ends the request: a status with its text, a lost connection with
    // "sem_conexao"; each after the same four waits.
    sleeper->clear();
    g->fail_next(sim::GoogleApi::sites, 5, 429, "Quota exceeded.");
    EXPECT_EQ(falha([&] { return listar_sites_gsc(conta); }),
              (std::pair<std::string, std::string>{
                  "http_429", "O Google recusou a consulta (HTTP 429) (Quota exceeded.)."}));
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4, 8}));
    sleeper->clear();
    g->drop_next(sim::GoogleApi::sites, 5);
    EXPECT_EQ(falha([&] { return listar_sites_gsc(conta); }),
              (std::pair<std::string, std::string>{"sem_conexao", MSG_SEM_CONEXAO}));
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4, 8}));
}

TEST_F(Consultas, StopDuringAWaitEndsWithinASecond) {
    net::testing::Progress progresso;
    sleeper->on_sleep = [&](double) { progresso.stop = true; };
    g->fail_next(sim::GoogleApi::search_analytics, 4, 503);
    EXPECT_THROW(
        rodar([&] { return buscar_gsc(conta, SITE, "2026-08-01", "2026-08-31", progresso.cb()); }),
        OperacaoCancelada);
    EXPECT_LE(sleeper->total(), 1.0);
    EXPECT_EQ(pedidos(sim::GoogleApi::search_analytics), 1u);
    // Every attempt starts with a stop check.
    progresso.stop = true;
    sleeper->on_sleep = nullptr;
    g->server().clear_requests();
    EXPECT_THROW(
        rodar([&] { return buscar_gsc(conta, SITE, "2026-08-01", "2026-08-31", progresso.cb()); }),
        OperacaoCancelada);
    EXPECT_EQ(pedidos(sim::GoogleApi::search_analytics), 0u);
}

TEST_F(Consultas, A401IsAnsweredByOneRenewal) {
    g->expire_access_tokens();
    const auto antes = pedidos(sim::GoogleApi::token);
    EXPECT_EQ(rodar([&] { return listar_sites_gsc(conta); }).size(), 1u);
    EXPECT_EQ(pedidos(sim::GoogleApi::token), antes + 1);
    EXPECT_TRUE(sleeper->waits().empty());
    // A second 401 means the authorization is gone.
    g->fail_next(sim::GoogleApi::sites, 2, 401);
    try {
        rodar([&] { return listar_sites_gsc(conta); });
        FAIL() << "expected GoogleAuthError";
    } catch (const GoogleAuthError &e) {
        EXPECT_EQ(e.mensagem(), MSG_RECONECTAR);
    }
}

TEST_F(Consultas, RefusalTextsWithAndWithoutGooglesMessage) {
    g->fail_next(sim::GoogleApi::run_report, 1, 403, "User does not have sufficient permissions");
    EXPECT_EQ(falha([&] { return buscar_ga4(conta, "123456", "2026-08-01", "2026-08-31"); }),
              (std::pair<std::string, std::string>{
                  "http_403", MSG_403 + " (User does not have sufficient permissions)."}));
    g->fail_next(sim::GoogleApi::run_report, 1, 403, "");
    EXPECT_EQ(falha([&] { return buscar_ga4(conta, "123456", "2026-08-01", "2026-08-31"); }).second,
              MSG_403 + ".");
    EXPECT_EQ(falha([&] { return buscar_ga4(conta, "12a", "2026-08-01", "2026-08-31"); }),
              (std::pair<std::string, std::string>{"propriedade_invalida",
                                                   "ID de propriedade do GA4 invalido."}));
    EXPECT_TRUE(sleeper->waits().empty());
}

TEST_F(Consultas, SearchConsolePagesOf25000Rows) {
    for (auto [linhas, paginas] : {std::pair{24999u, 1u}, {25000u, 2u}}) {
        SCOPED_TRACE(linhas);
        g->set_generated_rows(SITE, linhas);
        g->server().clear_requests();
        auto d = rodar([&] { return buscar_gsc(conta, SITE, "2026-08-01", "2026-08-31"); });
        EXPECT_EQ(d.linhas.size(), linhas);
        auto reqs =
            g->server().requests_matching(sim::google_path_regex(sim::GoogleApi::search_analytics));
        ASSERT_EQ(reqs.size(), paginas);
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            Json b = Json::parse(reqs[i].body);
            EXPECT_EQ(b, (Json{{"startDate", "2026-08-01"},
                               {"endDate", "2026-08-31"},
                               {"dimensions", {"page"}},
                               {"rowLimit", 25000},
                               {"startRow", 25000 * i}}));
        }
        EXPECT_EQ(d.periodo, "01/08/2026 a 31/08/2026");
    }
}

TEST_F(Consultas, SearchConsoleRowsInTheReadersShape) {
    g->set_sites({{"sc-domain:loja.example",
                   "siteFullUser",
                   {{"https://www.loja.example/camiseta-azul/p?utm=x", 12, 300, 0.04, 3.2},
                    {" https://www.loja.example/ ", 5, 50, 0.1, 1},
                    {"", 1, 1, 1, 1}},
                   0}});
    auto d = rodar(
        [&] { return buscar_gsc(conta, "sc-domain:loja.example", "2026-08-01", "2026-08-31"); });
    ASSERT_GE(d.linhas.size(), 1u);
    EXPECT_EQ(d.linhas[0].url_original, "https://www.loja.example/camiseta-azul/p?utm=x");
    EXPECT_EQ(d.linhas[0].caminho,
              ruptura_caminho("https://www.loja.example/camiseta-azul/p?utm=x"));
    EXPECT_EQ(d.linhas[0].cliques, 12);
    EXPECT_EQ(d.linhas[0].impressoes, 300);
    EXPECT_DOUBLE_EQ(d.linhas[0].ctr, 0.04);
    EXPECT_DOUBLE_EQ(d.linhas[0].posicao, 3.2);
    for (const auto &l : d.linhas)
        EXPECT_FALSE(l.caminho.empty());
}

TEST_F(Consultas, Ga4PagesFollowRowCount) {
    for (auto [linhas, paginas] : {std::pair{100000u, 1u}, {100001u, 2u}}) {
        SCOPED_TRACE(linhas);
        g->set_generated_pages("123456", linhas);
        g->server().clear_requests();
        auto d = rodar([&] { return buscar_ga4(conta, "123456", "2026-08-01", "2026-08-31"); });
        EXPECT_EQ(d.por_pagina.size(), linhas);
        auto reqs =
            g->server().requests_matching(sim::google_path_regex(sim::GoogleApi::run_report));
        // The pages report, then the channels report (one page).
        ASSERT_EQ(reqs.size(), paginas + 1);
        for (std::size_t i = 0; i < paginas; ++i) {
            Json b = Json::parse(reqs[i].body);
            EXPECT_EQ(b["offset"], 100000 * i);
            EXPECT_EQ(b["limit"], 100000);
            EXPECT_EQ(b["dimensions"], Json::parse(R"([{"name":"pagePath"}])"));
        }
        EXPECT_EQ(Json::parse(reqs.back().body)["dimensions"],
                  Json::parse(R"([{"name":"sessionDefaultChannelGroup"}])"));
    }
}

TEST_F(Consultas, Ga4RowsInTheReadersShape) {
    auto p = demo_property();
    p.pages.push_back({"", "9", "9", "0", "0"});
    p.pages.push_back({"/bermuda/p", "n/a", "2", "0", "0"});
    p.channels.push_back({"", "1", "1", "1", "1"});
    g->set_properties({p});
    auto d = rodar([&] { return buscar_ga4(conta, "123456", "2026-08-01", "2026-08-31"); });
    ASSERT_EQ(d.por_pagina.size(), 2u);
    EXPECT_EQ(d.por_pagina[0].caminho, ruptura_caminho("/camiseta-azul/p"));
    EXPECT_EQ(d.por_pagina[0].sessoes, 10);
    EXPECT_EQ(d.por_pagina[0].usuarios, 8);
    EXPECT_EQ(d.por_pagina[1].sessoes, 0) << "a value that is not a number counts 0";
    EXPECT_EQ(d.por_pagina[1].usuarios, 2);
    ASSERT_EQ(d.por_canal.size(), 1u);
    EXPECT_EQ(d.por_canal[0].canal, "Organic Search");
    EXPECT_EQ(d.por_canal[0].sessoes, 800);
    EXPECT_EQ(d.por_canal[0].usuarios, 600);
    EXPECT_DOUBLE_EQ(d.por_canal[0].receita, 2450.5);
    EXPECT_DOUBLE_EQ(d.por_canal[0].engajamento, 0.58);
    EXPECT_EQ(d.periodo, "01/08/2026 a 31/08/2026");
    Json b = Json::parse(g->server()
                             .requests_matching(sim::google_path_regex(sim::GoogleApi::run_report))
                             .back()
                             .body);
    EXPECT_EQ(b["dateRanges"],
              Json::parse(R"([{"startDate":"2026-08-01","endDate":"2026-08-31"}])"));
    EXPECT_EQ(b["metrics"], Json::parse(R"([{"name":"sessions"},{"name":"activeUsers"},
        {"name":"totalRevenue"},{"name":"engagementRate"}])"));
}

TEST_F(Consultas, OptionsOfAnAccount) {
    auto a = demo_property();
    a.id = "222";
    a.display_name = "beta";
    auto b = demo_property();
    b.id = "111";
    b.display_name = "";
    auto c = demo_property();
    c.id = "abc";
    auto d = demo_property();
    d.id = "333";
    d.display_name = "Alfa";
    g->set_properties({a, b, c, d});
    g->set_sites({{"https://b.example/", "siteOwner", {}, 0},
                  {"sc-domain:A.example", "siteRestrictedUser", {}, 0},
                  {"https://c.example/", "siteUnverifiedUser", {}, 0}});
    EXPECT_EQ(listar_opcoes(conta), Json::parse(R"({
        "ga4":[{"id":"111","nome":"111","conta":"Agencia"},{"id":"333","nome":"Alfa","conta":"Agencia"},
               {"id":"222","nome":"beta","conta":"Agencia"}],
        "gsc":[{"site_url":"https://b.example/","permissao":"siteOwner"},
               {"site_url":"sc-domain:A.example","permissao":"siteRestrictedUser"}],
        "erros":{}})"));

    // A failure of one listing goes into `erros` and leaves the other in place.
    g->fail_next(sim::GoogleApi::sites, 1, 403, "");
    Json r = listar_opcoes(conta);
    EXPECT_EQ(r["ga4"].size(), 3u);
    EXPECT_EQ(r["gsc"], Json::array());
    EXPECT_EQ(r["erros"], (Json{{"gsc", MSG_403 + "."}}));

    // A lost authorization ends the whole call.
    g->fail_next(sim::GoogleApi::account_summaries, 2, 401);
    EXPECT_THROW(listar_opcoes(conta), GoogleAuthError);
    try {
        listar_opcoes(999);
        FAIL() << "expected GoogleError";
    } catch (const GoogleAuthError &) {
        FAIL() << "an unknown account is not an authorization failure";
    } catch (const GoogleError &e) {
        EXPECT_EQ(e.motivo(), "conta_inexistente");
    }
}

TEST_F(Consultas, PropertiesArePagedBy200Summaries) {
    std::vector<sim::GoogleProperty> props;
    for (int i = 0; i < 450; ++i) {
        auto p = demo_property();
        p.id = std::to_string(1000 + i);
        p.display_name = "P" + std::to_string(1000 + i);
        p.account = "Conta " + std::to_string(i); // one account summary per property
        props.push_back(p);
    }
    g->set_properties(props);
    auto lista = rodar([&] { return listar_propriedades_ga4(conta); });
    ASSERT_EQ(lista.size(), 450u);
    EXPECT_EQ(lista.front().id, "1000");
    EXPECT_EQ(lista.back().conta, "Conta 449");
    auto reqs =
        g->server().requests_matching(sim::google_path_regex(sim::GoogleApi::account_summaries));
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("pageSize"), "200");
    EXPECT_FALSE(reqs[0].param("pageToken"));
    EXPECT_TRUE(reqs[1].param("pageToken"));
    EXPECT_TRUE(reqs[2].param("pageToken"));
    EXPECT_NE(reqs[1].param("pageToken"), reqs[2].param("pageToken"));
}

TEST_F(Consultas, OptionsOfAnAccountThatGrantedOnlySearchConsole) {
    g->set_email("so-gsc@exemplo.com.br");
    g->set_granted_scopes(
        std::vector<std::string>{"openid", "email", morvelta::simulador::GOOGLE_SCOPE_GSC});
    const std::int64_t so_gsc = conectar();
    g->server().clear_requests();
    Json r = listar_opcoes(so_gsc);
    EXPECT_EQ(r["ga4"], Json::array());
    EXPECT_EQ(r["gsc"].size(), 1u);
    EXPECT_EQ(r["erros"], (Json{{"ga4", "Esta conta nao concedeu acesso ao Google Analytics."}}));
    EXPECT_EQ(pedidos(sim::GoogleApi::account_summaries), 0u);
}

} // namespace
