// The routes of daily use: the job list of this run, the connection test of a client form,
// and the coverage of a read whose details partly fail.

#include "net/time.h"
#include "test_support.h"

#include <algorithm>
#include <regex>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

const std::string CLIENTE = "Loja Diaria";

class DailyRoutes : public VtexStoreTest {
  protected:
    static void SetUpTestSuite() {
        simulador::VtexStoreOptions opt;
        opt.seed = 11;
        opt.orders = 40;
        opt.skus = 8;
        opt.period_from = "2024-02-01";
        opt.period_to = "2024-02-03";
        start_store(opt);
    }

    Json store_body(const std::string &token) const {
        const auto &o = sim->options();
        return Json{{"nome", CLIENTE},  {"platform", "vtex"}, {"account", o.account},
                    {"key", o.app_key}, {"token", token},     {"avisa_me", ""}};
    }

    /// The entry of job `id` in the job list, or null.
    Json listed(const std::string &id) {
        auto r = client->Get("/api/jobs");
        EXPECT_EQ(r->status, 200);
        for (const auto &e : body_json(r))
            if (e["id"] == id)
                return e;
        return nullptr;
    }
};

TEST_F(DailyRoutes, JobListShowsEachJobNewestFirstWithoutResults) {
    ASSERT_EQ(post_json("/api/clients", store_body(sim->options().app_token))->status, 200);
    const std::string first = job_id_of(post_json(
        "/api/extract",
        Json{{"client", CLIENTE}, {"df", "2024-02-01"}, {"dt", "2024-02-02"}, {"stock", false}}));
    const std::string second = job_id_of(post_json("/api/compare", Json{{"client", CLIENTE},
                                                                        {"dfa", "2024-02-01"},
                                                                        {"dta", "2024-02-01"},
                                                                        {"dfb", "2024-02-02"},
                                                                        {"dtb", "2024-02-03"}}));
    EXPECT_EQ(wait_finished(first)["status"], "done");
    EXPECT_EQ(wait_finished(second)["status"], "done");

    Json list = body_json(client->Get("/api/jobs"));
    ASSERT_TRUE(list.is_array());
    auto pos = [&](const std::string &id) {
        return std::find_if(list.begin(), list.end(),
                            [&](const Json &e) { return e["id"] == id; }) -
               list.begin();
    };
    EXPECT_LT(pos(second), pos(first)) << "newest first";

    const Json e = listed(first);
    ASSERT_TRUE(e.is_object());
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "tipo", "client", "df", "dt", "status",
                                              "progress", "msg", "inicio"}));
    EXPECT_EQ(e["tipo"], "extract");
    EXPECT_EQ(e["client"], CLIENTE);
    EXPECT_EQ(e["df"], "2024-02-01");
    EXPECT_EQ(e["dt"], "2024-02-02");
    EXPECT_EQ(e["status"], "done");
    EXPECT_EQ(e["progress"], 1.0);
    EXPECT_EQ(e["msg"], "Concluido!");
    EXPECT_TRUE(std::regex_match(e["inicio"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-03:00)")))
        << e["inicio"];
    EXPECT_EQ(listed(second)["tipo"], "compare");

    // Nothing of the results or of the credentials travels in the list.
    const std::string text = client->Get("/api/jobs")->body;
    EXPECT_EQ(text.find(sim->options().app_token), std::string::npos);
    EXPECT_EQ(text.find("orders"), std::string::npos);
}

TEST_F(DailyRoutes, JobListEntryOfAKindWithoutPeriod) {
    const std::string id = jobs::JOBS.create({"ruptura", "Outra Loja", "", ""});
    jobs::JOBS.finish_error(id, "Falhou", "motivo_x");
    const Json e = listed(id);
    EXPECT_EQ(e["tipo"], "ruptura");
    EXPECT_EQ(e["df"], "");
    EXPECT_EQ(e["dt"], "");
    EXPECT_EQ(e["status"], "error");
    EXPECT_EQ(e["msg"], "Falhou");
    EXPECT_FALSE(e.contains("motivo"));
}

TEST_F(DailyRoutes, ConnectionTestOfAFormSavesNothing) {
    auto r = post_json("/api/clients/test", store_body(sim->options().app_token));
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(body_json(r), (Json{{"ok", true},
                                  {"message", "Credenciais validas."},
                                  {"account_label", sim->options().account}}));

    r = post_json("/api/clients/test", store_body("token-errado"));
    ASSERT_EQ(r->status, 200) << r->body;
    const Json bad = body_json(r);
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["message"], "A VTEX recusou a API Key ou o API Token (HTTP 401). Confira as "
                              "credenciais do cliente em Clientes e tente de novo.");
    EXPECT_TRUE(bad["account_label"].is_null());

    EXPECT_EQ(body_json(client->Get("/api/clients")), Json::array()) << "nothing saved";
}

TEST_F(DailyRoutes, ConnectionTestRefusals) {
    // the save route's own checks, before any request to the store
    Json no_field = store_body("x");
    no_field.erase("token");
    const long before = sim->server().request_count();
    struct Case {
        Json body;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json{{"platform", "vtex"}}, 400, "Preencha o nome do cliente"},
        {Json{{"nome", "X"}, {"platform", "nenhuma"}}, 400, "Plataforma invalida"},
        {no_field, 400, "Preencha todos os campos"},
    };
    for (const auto &c : cases) {
        auto r = post_json("/api/clients/test", c.body);
        EXPECT_EQ(r->status, c.status) << c.body;
        EXPECT_EQ(body_json(r)["error"], c.error) << c.body;
    }
    EXPECT_EQ(sim->server().request_count(), before);

    // a state-changing route: another site's page may not call it
    httplib::Headers cross{{"Origin", "http://example.com"}};
    auto r = client->Post("/api/clients/test", cross, store_body("x").dump(), "application/json");
    EXPECT_EQ(r->status, 403);
}

TEST_F(DailyRoutes, CoverageCountsDetailsThatFailed) {
    ASSERT_EQ(post_json("/api/clients", store_body(sim->options().app_token))->status, 200);
    const auto orders =
        sim->store().orders_between(simulador::vtex_day_start_ms("2024-02-01"),
                                    simulador::vtex_day_start_ms("2024-02-03") + 86'400'000 - 1);
    ASSERT_GE(orders.size(), 3u);
    // two orders whose detail read fails for good
    for (std::size_t i : {std::size_t{0}, orders.size() - 1})
        sim->fail("/api/oms/pvt/orders/" + orders[i]->orderId, 100, 404);

    const std::string id =
        job_id_of(post_json("/api/products-by-user",
                            Json{{"client", CLIENTE}, {"df", "2024-02-01"}, {"dt", "2024-02-03"}}));
    const Json j = wait_finished(id);
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    const auto n = static_cast<std::int64_t>(orders.size());
    EXPECT_EQ(j["cobertura"]["total_plataforma"], n);
    EXPECT_EQ(j["cobertura"]["lidos"], n);
    EXPECT_EQ(j["cobertura"]["falhas_detalhes"], 2);
    EXPECT_EQ(j["details"].size(), orders.size() - 2);
}

} // namespace
