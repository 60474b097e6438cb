// The VTEX connector against the simulated store: the registry's connector end to end, and the
// connection test's answers.

#include "common/credential_rules.h"
#include "common/tests/support.h"
#include "connectors/adapter.h"
#include "connectors/tests/store_testing.h"
#include "connectors/vtex_connector.h"
#include "fakes/vtex_simulator.h"
#include "vtex/host.h"
#include "vtex/retry.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace morvelta;
using namespace morvelta::connectors;
using fakes::VtexSimulator;
using morvelta::connectors::store_testing::Progress;
using morvelta::connectors::store_testing::run;
using simulador::FakeResponse;
using simulador::VtexStoreOptions;

namespace {

// Small store shared by the tests here: 120 orders and 80 SKUs over two days. Reading both days
// must return the whole store, while reading only the first must return fewer orders, which the
// coverage test relies on. The tests index up to ids[7], so keep well over eight orders.
VtexStoreOptions store() {
    VtexStoreOptions o;
    o.orders = 120;
    o.skus = 80;
    o.period_from = "2024-05-01";
    o.period_to = "2024-05-02";
    return o;
}

// Copies the simulator's own credentials, so a connector built from this record is accepted by
// that simulator.
ClientRecord client_of(const VtexSimulator &sim) {
    ClientRecord c;
    c.nome = "Loja";
    c.platform = "vtex";
    // The order of the pairs matters: the address test replaces the account through
    // credentials[0].
    c.credentials = {{"account", sim.options().account},
                     {"key", sim.options().app_key},
                     {"token", sim.options().app_token}};
    return c;
}

// There is no try here, so a connection test that threw instead of returning a result would fail
// the calling test. Each call gets its own fake sleeper.
ConnectionTestResult test_of(VtexConnector &c) {
    return run([&] { return c.test_connection(nullptr); }, std::make_shared<net::FakeSleeper>());
}

} // namespace

TEST(VtexConnectorFlow, RegistryConnectorReadsThroughTheSetting) {
    VtexSimulator sim(store());
    sim.start();
    // The setting exists only while get_connector runs. The reads below still reach the simulator
    // after it is unset, so the connector has to take its address when it is built. Unsetting also
    // keeps the address out of later tests in the same process.
    morvelta::test_support::set_env(vtex::BASE_URL_SETTING, sim.base_url());
    auto conn = get_connector(client_of(sim));
    morvelta::test_support::unset_env(vtex::BASE_URL_SETTING);
    auto sleeper = std::make_shared<net::FakeSleeper>();

    // no callback: runs without messages
    auto orders =
        run([&] { return conn->fetch_orders("2024-05-01", "2024-05-02", nullptr); }, sleeper);
    // ASSERT rather than EXPECT, because front() and ids[3] below need a list that is not empty or
    // short.
    ASSERT_EQ(orders.size(), sim.store().orders().size());
    std::vector<std::string> ids;
    for (const auto &o : orders) {
        const auto *truth = sim.store().order(o.order_id);
        // Stops the test before the pointer is dereferenced when the connector returns an id the
        // store does not hold.
        ASSERT_NE(truth, nullptr);
        EXPECT_EQ(o.created_at, truth->creationDate);
        EXPECT_EQ(o.status, truth->status);
        EXPECT_EQ(o.total_value, truth->totalValue);
        ids.push_back(o.order_id);
    }
    // The conversion keeps the order of the list, so the first legacy order must match the first
    // id read.
    EXPECT_EQ(orders_to_legacy(orders).front().totalValue,
              sim.store().order(ids.front())->totalValue);

    Progress progress;
    auto details = run([&] { return conn->fetch_order_details(ids, progress.cb()); }, sleeper);
    ASSERT_EQ(details.size(), ids.size());
    // Details come back in the order the ids were asked for, not merely as a set.
    EXPECT_EQ(details.begin()->first, ids.front());
    auto legacy = details_to_legacy(details);
    EXPECT_EQ(legacy.find(ids[3])->user_id, sim.store().order(ids[3])->user_id);

    auto stock = run([&] { return conn->fetch_stock(nullptr); }, sleeper);
    auto expected = sim.store().expected_stock();
    ASSERT_EQ(stock.size(), expected.size());
    // Stock is compared by position, so the connector must return the same sequence as the store's
    // expected list. The size check above keeps both indexes in range.
    for (std::size_t i = 0; i < stock.size(); ++i) {
        EXPECT_EQ(stock[i].sku_id, expected[i].sku_id);
        EXPECT_EQ(stock[i].quantity, expected[i].qtd);
        EXPECT_TRUE(stock[i].ean.has_value());
    }
}

TEST(VtexConnectorFlow, FractionsStayInTheBandsOfTheJob) {
    VtexSimulator sim(store());
    sim.start();
    VtexConnector conn({sim.options().account, sim.options().app_key, sim.options().app_token}, 30,
                       sim.base_url());
    auto sleeper = std::make_shared<net::FakeSleeper>();
    // One recorder per read, so that each read's fractions can be held against its own band.
    Progress orders, details, stock, emails;
    const auto list =
        run([&] { return conn.fetch_orders("2024-05-01", "2024-05-02", orders.cb()); }, sleeper);
    std::vector<std::string> ids;
    for (const auto &o : list)
        ids.push_back(o.order_id);
    const auto read = run([&] { return conn.fetch_order_details(ids, details.cb()); }, sleeper);
    run([&] { return conn.fetch_stock(stock.cb()); }, sleeper);

    // The real e-mails come through the connector's look-up, on the band the runner names.
    const RealEmailLookup *lookup = conn.real_email_lookup();
    ASSERT_NE(lookup, nullptr);
    std::vector<std::string> users;
    for (const auto &[id, d] : read)
        users.push_back(d.customer_id);
    const auto found =
        run([&] { return lookup->fetch_real_emails(users, emails.cb(), bands::EXTRACTION_EMAILS); },
            sleeper);
    // Counts the users whose e-mail was really compared. Users the store has no e-mail for, or an
    // empty one, are skipped, so without the final check on this count the loop could pass having
    // compared nothing.
    std::size_t known = 0;
    for (const auto &user : users)
        if (auto it = sim.store().real_emails().find(user);
            it != sim.store().real_emails().end() && !it->second.empty()) {
            ++known;
            // The "(none)" fallback turns a user missing from the result into a readable mismatch,
            // where at() alone would throw.
            EXPECT_EQ(found.count(user) ? found.at(user) : "(none)", it->second) << user;
        }
    EXPECT_GT(known, 0u);

    // Holds the recorder by reference, so the recorders declared above must outlive the loop.
    struct Stage {
        const char *what;
        const Progress &progress;
        ProgressBand band;
    };
    for (const Stage &s :
         {Stage{"orders", orders, bands::VTEX_ORDERS},
          Stage{"details", details, bands::VTEX_DETAILS}, Stage{"stock", stock, bands::VTEX_STOCK},
          Stage{"emails", emails, bands::EXTRACTION_EMAILS}}) {
        // Starts empty for each stage, so a read that reported no fraction at all fails the last
        // check instead of passing. For calls with 0.1, no fraction and 0.3, it ends as 0.3, which
        // must then equal the band's end exactly.
        std::optional<double> last;
        for (const auto &[m, p] : s.progress.calls)
            if (p) {
                EXPECT_GE(*p, s.band.from) << s.what << ": " << m.value_or("");
                EXPECT_LE(*p, s.band.to) << s.what << ": " << m.value_or("");
                last = p;
            }
        EXPECT_EQ(last, s.band.to) << s.what << " ends at the end of its band";
    }
}

TEST(VtexConnectorFlow, WrongTokenFailsTheOrdersWithTheRefusal) {
    VtexSimulator sim(store());
    sim.start();
    VtexConnector conn({sim.options().account, sim.options().app_key, ""}, 30, sim.base_url());
    // The refusal has to leave run as an exception of this type; any other type escapes the catch
    // and fails the test too.
    try {
        run([&] { return conn.fetch_orders("2024-05-01", "2024-05-01", nullptr); },
            std::make_shared<net::FakeSleeper>());
        FAIL() << "no failure";
    } catch (const CredenciaisRecusadasError &e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.mensagem(), credenciais_recusadas("vtex", 401))
            << "never the bare status or the platform's answer";
    }
}

// Expects six search requests in total: one with good credentials, one with wrong ones and one for
// each of the four scripted statuses. Even 503 and 429, which a read might retry, must cost a
// single request here.
TEST(VtexConnectorTest, AnswersByStatus) {
    VtexSimulator sim(store());
    sim.start();
    const VtexCredentials good{sim.options().account, sim.options().app_key,
                               sim.options().app_token};

    VtexConnector ok(good, 30, sim.base_url());
    auto r = test_of(ok);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Credenciais validas.");
    EXPECT_EQ(r.account_label, sim.options().account);

    VtexConnector wrong({sim.options().account, "outra", "outro"}, 30, sim.base_url());
    r = test_of(wrong);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, credenciais_recusadas("vtex", 401));
    EXPECT_EQ(r.account_label, std::nullopt);

    const std::string refused = credenciais_recusadas("vtex", 403);
    // The array stores a raw pointer into refused, so that string must be declared first and stay
    // unchanged while the loop runs.
    const std::pair<int, const char *> scripted[] = {
        {404, "Account (loja) nao encontrada."},
        {403, refused.c_str()},
        {503, "Resposta inesperada da VTEX (HTTP 503)."},
        {429, "Resposta inesperada da VTEX (HTTP 429)."},
    };
    for (auto [status, message] : scripted) {
        // Scripts a single answer per round, which the next connection test uses up, so the
        // statuses do not mix between rounds.
        sim.server().script("GET", simulador::VTEX_SEARCH_RE, {FakeResponse::error(status)});
        r = test_of(ok);
        EXPECT_FALSE(r.ok) << status;
        EXPECT_EQ(r.message, message) << status;
        EXPECT_EQ(r.account_label, std::nullopt);
    }
    // one request each, never retried
    EXPECT_EQ(sim.server().requests_matching(simulador::VTEX_SEARCH_RE).size(), 6u);
}

TEST(VtexConnectorTest, NetworkErrorsAndTimeoutsAreCaught) {
    VtexSimulator sim(store());
    sim.start();
    const VtexCredentials good{sim.options().account, sim.options().app_key,
                               sim.options().app_token};

    VtexConnector refused(good, 30, "http://127.0.0.1:1");
    auto r = test_of(refused);
    EXPECT_FALSE(r.ok);
    // rfind with position 0 matches only at the start, so this is a prefix check. The rest of the
    // text depends on the underlying error and is left open.
    EXPECT_EQ(r.message.rfind("Erro de rede ao validar credenciais: ", 0), 0u) << r.message;
    EXPECT_GT(r.message.size(), std::string("Erro de rede ao validar credenciais: ").size());

    // The stall must be set before the test runs. This connector gets 1 where the others get 30,
    // so that it gives up while the simulator is still holding the answer.
    sim.stall(simulador::VTEX_SEARCH_RE, 1, 5);
    VtexConnector slow(good, 1, sim.base_url());
    r = test_of(slow);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Erro de rede ao validar credenciais: ", 0), 0u) << r.message;

    // The account contains characters that cannot be part of a host name. This too must come back
    // as a failed result with the same prefix, not as an exception.
    VtexConnector bad_account({"loja.outra.com/#", "k", "t"}, 30, "");
    r = test_of(bad_account);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Erro de rede ao validar credenciais: ", 0), 0u) << r.message;
}

TEST(VtexConnectorAddress, RegisteredAccountWinsOverTheSetting) {
    VtexSimulator sim(store());
    sim.start();
    // Points at an address where no simulator runs, so the successful connection test below can
    // only come from the registered one.
    morvelta::test_support::set_env(vtex::BASE_URL_SETTING, "http://127.0.0.1:1/{account}");
    vtex::register_account_base_url("contademo", sim.base_url());

    ClientRecord demo = client_of(sim);
    demo.credentials[0].second = "contademo";
    auto conn = get_connector(demo);
    // The pointer is only a view; conn keeps ownership and must stay alive while vc is used.
    auto *vc = dynamic_cast<VtexConnector *>(conn.get());
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->base_url_template, sim.base_url());
    EXPECT_TRUE(test_of(*vc).ok);

    ClientRecord other = demo;
    // An account with no registration falls back to the setting, whose {account} placeholder stays
    // unexpanded in the template.
    other.credentials[0].second = "outraconta";
    auto other_conn = get_connector(other);
    EXPECT_EQ(dynamic_cast<VtexConnector *>(other_conn.get())->base_url_template,
              "http://127.0.0.1:1/{account}");
    // Must come before the last check, which expects the default template once neither a
    // registration nor the setting applies.
    morvelta::test_support::unset_env(vtex::BASE_URL_SETTING);
    EXPECT_EQ(VtexConnector({"outraconta", "", ""}).base_url_template,
              vtex::DEFAULT_BASE_URL_TEMPLATE);
}

TEST(VtexConnectorFlow, CoverageOfAStoreWhoseReadsFailForSomeOrders) {
    VtexSimulator sim(store());
    sim.start();
    VtexConnector conn({sim.options().account, sim.options().app_key, sim.options().app_token}, 30,
                       sim.base_url());
    auto sleeper = std::make_shared<net::FakeSleeper>();
    const auto list =
        run([&] { return conn.fetch_orders("2024-05-01", "2024-05-02", nullptr); }, sleeper);
    const auto n = static_cast<std::int64_t>(sim.store().orders().size());
    EXPECT_EQ(conn.coverage().total_plataforma, n);
    EXPECT_EQ(conn.coverage().lidos, n);
    EXPECT_EQ(conn.coverage().janelas_divididas, 0);

    std::vector<std::string> ids;
    for (const auto &o : list)
        ids.push_back(o.order_id);
    // two details refused for good; one that recovers after an outage is no failure
    sim.fail("/api/oms/pvt/orders/" + ids[1], 1, 404);
    // One refusal is enough to lose a detail, since 404 and 400 are not retried. The 503 below is
    // retried past its three failures, so with 120 orders read, 118 details come back and the
    // failure count is 2.
    sim.fail("/api/oms/pvt/orders/" + ids[5], 1, 400);
    sim.fail("/api/oms/pvt/orders/" + ids[7], 3, 503);
    const auto details = run([&] { return conn.fetch_order_details(ids, nullptr); }, sleeper);
    EXPECT_EQ(details.size(), ids.size() - 2);
    EXPECT_EQ(conn.coverage().falhas_detalhes, 2);

    // the stock of one SKU keeps failing: it counts, the others read
    const std::string sku = sim.store().expected_stock().front().sku_id;
    // 1000 failures are meant to outlast the retries. The count afterwards is still 1, because it
    // counts SKUs lost and not attempts, and the stock read itself must finish without throwing.
    sim.fail("/api/logistics/pvt/inventory/skus/" + sku, 1000, 503);
    run([&] { return conn.fetch_stock(nullptr); }, sleeper);
    EXPECT_EQ(conn.coverage().falhas_estoque, 1);
    sim.clear_faults();

    // a new read starts again from nothing
    run([&] { return conn.fetch_orders("2024-05-01", "2024-05-01", nullptr); }, sleeper);
    // Fetching orders resets the failure counts left by the earlier detail and stock reads, so a
    // caller who needs them must take them before the next order read.
    EXPECT_EQ(conn.coverage().falhas_detalhes, 0);
    EXPECT_EQ(conn.coverage().falhas_estoque, 0);
    EXPECT_LT(conn.coverage().total_plataforma, n);
}
