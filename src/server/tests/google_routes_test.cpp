// The Google link over the program's own HTTP routes, against the simulated Google and the
// simulated VTEX store: connect, consent, callback, poll, options, link, and a stock-out job
// that reads both sources from Google; the refusals of the start route, the 401 answers, and
// the request log of the callback.

#include "common/request_log.h"
#include "fakes/google_simulator.h"
#include "google_integration/conexao.h"
#include "google_integration/config.h"
#include "google_integration/contas.h"
#include "google_integration/errors.h"
#include "google_integration/filtro_log.h"
#include "jobs/job_runner.h"
#include "net/http_client.h"
#include "net/time.h"
#include "simulador/demo_exports.h"
#include "test_support.h"

#include <condition_variable>
#include <mutex>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;
namespace gi = morvelta::google_integration;

namespace {

const std::string CLIENTE = "Loja Google";

class GoogleRoutes : public VtexStoreTest {
  protected:
    static void SetUpTestSuite() {
        simulador::VtexStoreOptions opt;
        opt.seed = 21;
        opt.orders = 20;
        opt.skus = 30;
        opt.period_from = "2024-01-01";
        opt.period_to = "2024-01-04";
        start_store(opt);
        g = new fakes::GoogleSimulator();
        g->start();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
        VtexStoreTest::TearDownTestSuite();
    }

    void SetUp() override {
        gi::registrar_na_abertura_do_banco();
        VtexStoreTest::SetUp();
        gi::set_settings({g->options().client_id, g->options().client_secret, g->base_url()});
        gi::set_abridor([](const std::string &) { return false; });
        g->clear_faults();
        g->set_properties({simulador::demo_google_property(sim->store())});
        g->set_sites({simulador::demo_google_site(sim->store())});
        g->server().clear_requests();
        add_store_client(CLIENTE, "");
        for (const Json &c : body_json(client->Get("/api/clients")))
            if (c["nome"] == CLIENTE)
                cid = c["id"].get<std::int64_t>();
        // The log goes to this test; the filter wraps it as the database set-up does.
        set_request_log_writer([this](const std::string &l) {
            std::lock_guard lock(log_mutex);
            log.push_back(l);
        });
        gi::instalar_filtro_de_log();
    }
    void TearDown() override {
        set_request_log_writer({});
        gi::set_abridor({});
        gi::set_settings({});
        VtexStoreTest::TearDown();
    }

    /// Connect, consent in the "browser", follow the redirect to our callback; the account id.
    std::int64_t conectar() {
        auto r = client->Post("/api/google/connect");
        EXPECT_EQ(r->status, 200) << r->body;
        Json c = body_json(r);
        EXPECT_EQ(c["aberto"], false);
        net::Request consent;
        consent.url = simulador::approval_url(c["url"].get<std::string>());
        consent.follow_redirects = false;
        auto loc = net::fetch_blocking(consent).header("Location").value_or("");
        const std::string prefixo =
            "http://127.0.0.1:" + std::to_string(port) + "/api/google/callback?";
        EXPECT_EQ(loc.rfind(prefixo, 0), 0u) << loc;
        auto page = client->Get(loc.substr(loc.find("/api/")));
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(page->body.find("<h2>Conectado ao Google</h2>"), std::string::npos) << page->body;
        Json s = body_json(
            client->Get(("/api/google/connect/" + c["state"].get<std::string>()).c_str()));
        EXPECT_EQ(s["status"], "ok") << s.dump();
        return s.value("conta_id", std::int64_t{0});
    }

    httplib::Result vincular(std::int64_t conta, const std::string &prop, const std::string &site) {
        return put_json("/api/clients/" + std::to_string(cid) + "/google",
                        {{"conta_id", conta},
                         {"ga4_property_id", prop},
                         {"ga4_nome", "Demo"},
                         {"gsc_site_url", site}});
    }

    using Parts = std::vector<httplib::MultipartFormData>;
    static Parts google_form(Parts extra = {}) {
        Parts p = {{"client", CLIENTE, "", ""},
                   {"gsc_fonte", "google", "", ""},
                   {"ga_fonte", "google", "", ""}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }

    static inline fakes::GoogleSimulator *g = nullptr;
    std::int64_t cid = 0;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

TEST_F(GoogleRoutes, ConnectLinkAndRunTheStockOutFromGoogle) {
    Json st = body_json(client->Get("/api/google/status"));
    EXPECT_EQ(st, Json::parse(R"({"disponivel":true,"motivo":null,"mensagem":null,"contas":[]})"));
    const std::int64_t conta = conectar();
    st = body_json(client->Get("/api/google/status"));
    EXPECT_EQ(st["contas"], (Json::array({{{"id", conta},
                                           {"email", "agencia@exemplo.com.br"},
                                           {"status", "ok"},
                                           {"tem_ga", true},
                                           {"tem_gsc", true}}})));

    Json op =
        body_json(client->Get(("/api/google/contas/" + std::to_string(conta) + "/opcoes").c_str()));
    ASSERT_EQ(op["ga4"].size(), 1u) << op.dump();
    ASSERT_EQ(op["gsc"].size(), 1u) << op.dump();
    const std::string prop = op["ga4"][0]["id"];
    const std::string site = op["gsc"][0]["site_url"];
    EXPECT_EQ(prop, simulador::DEMO_GA_PROPERTY_ID);

    ASSERT_EQ(vincular(conta, prop, site)->status, 200);
    Json v = body_json(client->Get(("/api/clients/" + std::to_string(cid) + "/google").c_str()));
    EXPECT_EQ(v["vinculo"]["ga4_property_id"], prop);
    EXPECT_EQ(v["vinculo"]["gsc_site_url"], site);

    auto r = client->Post(
        "/api/ruptura", google_form({{"df", "2024-01-01", "", ""}, {"dt", "2024-01-04", "", ""}}));
    Json j = wait_finished(job_id_of(r));
    ASSERT_EQ(j["status"], "done") << j.dump();

    // The same search demand read from the demo exports gives the same analysis; the demo GA
    // export has channels only, so page sessions come from Google alone.
    auto f = client->Post(
        "/api/ruptura",
        Parts{{"client", CLIENTE, "", ""},
              {"gsc", simulador::demo_search_console_xlsx(sim->store()), "gsc.xlsx", ""},
              {"ga", simulador::demo_ga_csv(sim->store()), "ga.csv", "text/csv"},
              {"df", "2024-01-01", "", ""},
              {"dt", "2024-01-04", "", ""}});
    Json jf = wait_finished(job_id_of(f));
    ASSERT_EQ(jf["status"], "done") << jf.dump();
    auto sem_sessoes = [](Json linhas) {
        for (Json &l : linhas) {
            l.erase("sessoes");
            l.erase("usuarios");
        }
        return linhas;
    };
    ASSERT_FALSE(j["resultado"]["linhas"].empty());
    EXPECT_EQ(sem_sessoes(j["resultado"]["linhas"]), sem_sessoes(jf["resultado"]["linhas"]));
    double sessoes = 0;
    for (const Json &l : j["resultado"]["linhas"])
        sessoes += l["sessoes"].get<double>();
    EXPECT_GT(sessoes, 0);
    EXPECT_EQ(j["resultado"]["canais_ga"], jf["resultado"]["canais_ga"]);
    EXPECT_EQ(j["resultado"]["periodo_busca"], "01/01/2024 a 04/01/2024");

    // Both queries covered the orders period.
    for (auto api : {simulador::GoogleApi::search_analytics, simulador::GoogleApi::run_report})
        for (const auto &q : g->server().requests_matching(simulador::google_path_regex(api))) {
            Json b = Json::parse(q.body);
            Json dia = b.contains("dateRanges") ? b["dateRanges"][0] : b;
            EXPECT_EQ(dia["startDate"], "2024-01-01");
            EXPECT_EQ(dia["endDate"], "2024-01-04");
        }

    // The callback's line hides the code, the state and the scope.
    std::lock_guard lock(log_mutex);
    int linhas = 0;
    for (const auto &l : log) {
        if (l.find("/api/google/callback") == std::string::npos)
            continue;
        ++linhas;
        EXPECT_NE(l.find("state=[oculto]"), std::string::npos) << l;
        EXPECT_NE(l.find("code=[oculto]"), std::string::npos) << l;
        EXPECT_NE(l.find("scope=[oculto]"), std::string::npos) << l;
        EXPECT_NE(l.find("\"GET /api/google/callback?"), std::string::npos) << l;
        EXPECT_NE(l.find(" HTTP/1.1\" 200 -"), std::string::npos) << l;
    }
    EXPECT_EQ(linhas, 1);
}

TEST_F(GoogleRoutes, StartRefusalsOfAGoogleSource) {
    auto erro = [&](const Parts &p) {
        auto r = client->Post("/api/ruptura", p);
        EXPECT_EQ(r->status, 400) << r->body;
        return body_json(r).value("error", "");
    };
    EXPECT_EQ(erro(google_form()), "Este cliente nao tem conta Google vinculada (tela Clientes)");
    const std::int64_t conta = conectar();
    ASSERT_EQ(vincular(conta, "", "https://www.lojademo.com.br/")->status, 200);
    EXPECT_EQ(erro(google_form()), "Este cliente nao tem propriedade do GA4 vinculada");
    ASSERT_EQ(vincular(conta, "123", "")->status, 200);
    EXPECT_EQ(erro(google_form()), "Este cliente nao tem site do Search Console vinculado");
    // Analytics from a file needs only the site; here the site is missing.
    EXPECT_EQ(erro({{"client", CLIENTE, "", ""},
                    {"gsc_fonte", "google", "", ""},
                    {"ga", "Canal,Sessões\nDirect,1\n", "ga.csv", "text/csv"}}),
              "Este cliente nao tem site do Search Console vinculado");

    // A refused refresh: the routes answer 401 "reconectar", the account is "expirada" and the
    // stock-out start says so.
    g->revoke_all_grants();
    gi::_esquecer_tokens();
    auto op = client->Get(("/api/google/contas/" + std::to_string(conta) + "/opcoes").c_str());
    EXPECT_EQ(op->status, 401);
    EXPECT_EQ(body_json(op), (Json{{"error", gi::MSG_RECONECTAR}, {"motivo", "reconectar"}}));
    EXPECT_EQ(body_json(client->Get("/api/google/status"))["contas"][0]["status"], "expirada");
    EXPECT_EQ(erro(google_form()),
              "A conexao com o Google deste cliente expirou. Reconecte na tela Clientes.");
}

TEST_F(GoogleRoutes, RouteAnswersAndAGoogleFailureInTheJob) {
    auto nao = client->Post("/api/google/contas/77/desconectar");
    EXPECT_EQ(nao->status, 404);
    EXPECT_EQ(body_json(nao), (Json{{"error", "nao encontrado"}}));
    auto op = client->Get("/api/google/contas/77/opcoes");
    EXPECT_EQ(op->status, 400);
    EXPECT_EQ(body_json(op),
              (Json{{"error", "Conta Google nao encontrada."}, {"motivo", "conta_inexistente"}}));
    const std::int64_t conta = conectar();
    auto ruim = vincular(conta, "12a", "");
    EXPECT_EQ(ruim->status, 400);
    EXPECT_EQ(body_json(ruim)["motivo"], "propriedade_invalida");
    ASSERT_EQ(
        vincular(conta, simulador::DEMO_GA_PROPERTY_ID, "https://www.lojademo.com.br/")->status,
        200);

    g->fail_next(simulador::GoogleApi::search_analytics, 1, 403, "Forbidden site");
    Json j = wait_finished(job_id_of(client->Post("/api/ruptura", google_form())));
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["motivo"], "google_http_403");
    EXPECT_EQ(j["progress"], 0.0);
    EXPECT_NE(j["msg"].get<std::string>().find("(Forbidden site)."), std::string::npos) << j.dump();

    auto d = client->Delete(("/api/clients/" + std::to_string(cid) + "/google").c_str());
    EXPECT_EQ(body_json(d), (Json{{"ok", true}}));
    EXPECT_EQ(body_json(client->Get(("/api/clients/" + std::to_string(cid) + "/google").c_str())),
              Json::parse(R"({"vinculo":null})"));
    ASSERT_EQ(vincular(conta, simulador::DEMO_GA_PROPERTY_ID, "")->status, 200);
    auto des =
        client->Post(("/api/google/contas/" + std::to_string(conta) + "/desconectar").c_str());
    EXPECT_EQ(body_json(des), (Json{{"ok", true}}));
    EXPECT_EQ(body_json(client->Get(("/api/clients/" + std::to_string(cid) + "/google").c_str())),
              Json::parse(R"({"vinculo":null})"));
    EXPECT_EQ(g->revoked_tokens().size(), 1u);
}

} // namespace

namespace {

TEST_F(GoogleRoutes, AStopDuringARetryWaitCancelsTheJobWithinASecond) {
    const std::int64_t conta = conectar();
    ASSERT_EQ(
        vincular(conta, simulador::DEMO_GA_PROPERTY_ID, "https://www.lojademo.com.br/")->status,
        200);
    // The job's waits return at once, but the first one holds until the stop has been posted.
    struct Portao {
        std::mutex m;
        std::condition_variable cv;
        bool dormindo = false, liberado = false;
    };
    auto portao = std::make_shared<Portao>();
    auto sleeper = std::make_shared<net::FakeSleeper>();
    sleeper->on_sleep = [portao](double) {
        std::unique_lock lock(portao->m);
        portao->dormindo = true;
        portao->cv.notify_all();
        portao->cv.wait_for(lock, std::chrono::seconds(10), [&] { return portao->liberado; });
    };
    jobs::set_job_sleeper(sleeper);
    g->fail_next(simulador::GoogleApi::search_analytics, 4, 503);
    const std::string id = job_id_of(client->Post("/api/ruptura", google_form()));
    {
        std::unique_lock lock(portao->m);
        ASSERT_TRUE(
            portao->cv.wait_for(lock, std::chrono::seconds(10), [&] { return portao->dormindo; }));
    }
    ASSERT_EQ(client->Post(("/api/job/" + id + "/cancel").c_str())->status, 200);
    {
        std::lock_guard lock(portao->m);
        portao->liberado = true;
    }
    portao->cv.notify_all();
    Json j = wait_finished(id);
    jobs::set_job_sleeper(nullptr);
    EXPECT_EQ(j["status"], "cancelled") << j.dump();
    EXPECT_LE(sleeper->total(), 1.0);
    EXPECT_EQ(
        g->server()
            .requests_matching(simulador::google_path_regex(simulador::GoogleApi::search_analytics))
            .size(),
        1u);
}

} // namespace
