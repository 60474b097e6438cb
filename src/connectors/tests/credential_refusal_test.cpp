// A store that refuses the client's credentials (401) or accepts them without the permission a
// read needs (403), on any read of any platform: the job ends with the same words as the
// connection test, which say what was refused and what to do; never "HTTP 401" or the
// platform's own answer.

#include "common/credential_rules.h"
#include "common/tests/support.h"
#include "connectors/adapter.h"
#include "connectors/tests/store_testing.h"
#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/vtex_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "vtex/host.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace morvelta;
using namespace morvelta::connectors;
using morvelta::connectors::store_testing::run;
using morvelta::fakes::FakeServer;
using morvelta::simulador::FakeResponse;

namespace {

// The expected texts are written out here rather than taken from the function under test, so a
// change of wording has to be made on purpose in both places. `fix` is the part common to all
// eight; the 403 texts add which permission is missing and where to grant it.
TEST(CredenciaisRecusadasError, TextPerPlatformAndStatus) {
    const std::string fix = "Confira as credenciais do cliente em Clientes";
    struct Case {
        std::string platform;
        int status;
        std::string text;
    } cases[] = {
        {"vtex", 401,
         "A VTEX recusou a API Key ou o API Token (HTTP 401). " + fix + " e tente de novo."},
        {"vtex", 403,
         "A VTEX recusou a API Key ou o API Token (HTTP 403): a chave nao tem permissao para esta "
         "leitura. " +
             fix + " e as permissoes da chave no painel da VTEX, e tente de novo."},
        {"shopify", 401,
         "A Shopify recusou o token de acesso (HTTP 401). " + fix + " e tente de novo."},
        {"shopify", 403,
         "A Shopify recusou o token de acesso (HTTP 403): o app da loja nao tem permissao para ler "
         "pedidos, produtos ou estoque. " +
             fix + " e as permissoes do app na Shopify, e tente de novo."},
        {"woocommerce", 401,
         "O WooCommerce recusou a Consumer Key ou o Consumer Secret (HTTP 401). " + fix +
             " e tente de novo."},
        {"woocommerce", 403,
         "O WooCommerce recusou a Consumer Key ou o Consumer Secret (HTTP 403): a chave nao tem "
         "permissao de leitura. " +
             fix + " e a permissao da chave no WooCommerce, e tente de novo."},
        {"magento", 401,
         "O Magento recusou o token de acesso (HTTP 401): ele pode estar invalido ou expirado. " +
             fix + " e tente de novo."},
        {"magento", 403,
         "O Magento recusou o token de acesso (HTTP 403): a integracao nao tem permissao para "
         "esta leitura. " +
             fix + " e os recursos liberados para a integracao no Magento, e tente de novo."},
    };
    // Checks the free function and the exception against the same text, since the connection test
    // reports the message as a result while a job ends with the exception. The reason code stays
    // the same for every platform and both statuses, so code may branch on it without parsing the
    // message.
    for (const Case &c : cases) {
        EXPECT_EQ(credenciais_recusadas(c.platform, c.status), c.text);
        const CredenciaisRecusadasError e(c.platform, c.status);
        EXPECT_EQ(e.motivo(), "credenciais_recusadas");
        EXPECT_EQ(e.mensagem(), c.text);
    }
}

/// One platform's simulated store, a client registered for it, and the paths of a first read
/// (the order list) and of a read deep inside the stock (one the connectors used to skip or to
/// end with the bare status).
struct Store {
    std::string platform;
    // Returns a reference to a server owned by the fixture, so a Store must not outlive the
    // fixture that made it.
    std::function<FakeServer &()> server;
    ClientRecord client;
    // Patterns matched against the request path, not full addresses. The later read is one that
    // fetch_stock reaches after the catalogue, so it needs a store with products in it.
    std::string first_read, later_read;
};

// The pairs carry the credential names the registry looks up, so a misspelt name would leave that
// field empty and show up as a failure of the store.
ClientRecord client_for(std::string platform,
                        std::vector<std::pair<std::string, std::string>> credentials) {
    ClientRecord c;
    c.id = 1;
    c.nome = "Loja";
    c.platform = std::move(platform);
    c.credentials = std::move(credentials);
    return c;
}

// Starts the four simulated stores for each test, each with a few orders and products so that a
// read gets past its first page to the deeper ones. VTEX credentials hold an account name and no
// address, so its simulator is reached through an environment setting; the other three carry their
// address in the credentials.
struct Stores : ::testing::Test {
    Stores() {
        simulador::VtexStoreOptions vo;
        vo.orders = 5;
        vo.skus = 6;
        vo.period_from = "2024-03-01";
        // The order reads below ask for the same two days, so the VTEX store has its orders inside
        // the period requested.
        vo.period_to = "2024-03-02";
        vtex = std::make_unique<fakes::VtexSimulator>(vo);
        shopify = std::make_unique<fakes::ShopifySimulator>(
            fakes::ShopifySimulatorOptions{.product_count = 3, .order_count = 3});
        woo = std::make_unique<fakes::WooCommerceSimulator>(
            fakes::WooCommerceSimulatorOptions{.product_count = 3, .order_count = 3});
        magento = std::make_unique<fakes::MagentoSimulator>(
            fakes::MagentoSimulatorOptions{.product_count = 3, .order_count = 3});
        vtex->start();
        shopify->start();
        woo->start();
        magento->start();
        morvelta::test_support::set_env(vtex::BASE_URL_SETTING, vtex->base_url());
    }
    // The setting belongs to the whole process: left in place, it would send later VTEX tests to a
    // server that is gone. The body of the destructor runs before the members are destroyed, so
    // the setting is cleared while the simulator still exists.
    ~Stores() override { morvelta::test_support::unset_env(vtex::BASE_URL_SETTING); }

    // Built on request rather than in the constructor, because the addresses are read from the
    // running simulators. The credentials are the ones each store accepts, so a refusal in the
    // test can come only from a scripted answer.
    std::vector<Store> stores() {
        const auto &vo = vtex->options();
        return {
            {"vtex", [this]() -> FakeServer & { return vtex->server(); },
             client_for("vtex",
                        {{"account", vo.account}, {"key", vo.app_key}, {"token", vo.app_token}}),
             simulador::VTEX_ORDER_LIST_RE, simulador::VTEX_INVENTORY_RE},
            {"shopify", [this]() -> FakeServer & { return shopify->server(); },
             client_for("shopify", {{"shop_domain", shopify->shop_domain()},
                                    {"access_token", "shpat_simulado"}}),
             ".*/orders\\.json", ".*/inventory_levels\\.json"},
            {"woocommerce", [this]() -> FakeServer & { return woo->server(); },
             client_for("woocommerce", {{"site_url", woo->site_url()},
                                        {"consumer_key", "ck_simulado"},
                                        {"consumer_secret", "cs_simulado"}}),
             ".*/orders", ".*/variations"},
            {"magento", [this]() -> FakeServer & { return magento->server(); },
             client_for("magento",
                        {{"base_url", magento->base_url()}, {"access_token", "mag_simulado"}}),
             ".*/orders", ".*/inventory/source-items"},
        };
    }

    std::unique_ptr<fakes::VtexSimulator> vtex;
    std::unique_ptr<fakes::ShopifySimulator> shopify;
    std::unique_ptr<fakes::WooCommerceSimulator> woo;
    std::unique_ptr<fakes::MagentoSimulator> magento;
};

/// Runs `make`, expecting CredenciaisRecusadasError with `text`.
template <class F> void expect_refusal(F make, const std::string &text) {
    // `make` is run against a FakeSleeper, which records waits instead of spending them. A read
    // that succeeds reaches ADD_FAILURE; an exception of another type is not caught and fails the
    // test as well, so a bare HTTP error cannot pass for the refusal.
    try {
        run(std::move(make), std::make_shared<net::FakeSleeper>());
        ADD_FAILURE() << "no failure, expected: " << text;
    } catch (const CredenciaisRecusadasError &e) {
        EXPECT_EQ(e.mensagem(), text);
        EXPECT_EQ(e.motivo(), "credenciais_recusadas");
    }
}

} // namespace

TEST_F(Stores, RefusalOnAnyReadEndsWithTheConnectionTestsWords) {
    // Four platforms by two statuses give eight rounds on the same servers, with a new connector
    // for each round so that no cached order or session carries over.
    for (const Store &s : stores()) {
        for (int status : {401, 403}) {
            SCOPED_TRACE(s.platform + " " + std::to_string(status));
            const std::string text = credenciais_recusadas(s.platform, status);
            auto conn = get_connector(s.client);

            // the first read of a job
            s.server().script("GET", s.first_read, {FakeResponse::error(status)});
            expect_refusal([&] { return conn->fetch_orders("2024-03-01", "2024-03-02", {}); },
                           text);

            // a read deep in the stock, after the catalogue was read
            s.server().clear_requests();
            s.server().script("GET", s.later_read, {FakeResponse::error(status)});
            // Uses the connector whose order read has just failed: a refused read must not stop
            // the next one from running up to the scripted path.
            expect_refusal([&] { return conn->fetch_stock({}); }, text);
            // reached, and the refusal not retried (VTEX reads its SKUs' stock many at once,
            // so others were already on their way)
            const auto reached = s.server().requests_matching(s.later_read).size();
            if (s.platform == "vtex")
                EXPECT_GE(reached, 1u);
            else
                EXPECT_EQ(reached, 1u);

            // the connection test says the same
            auto test = get_connector(s.client);
            // Run once with nothing scripted, to show that the credentials are good and that the
            // failure below comes from the scripted status.
            auto r = run([&] { return test->test_connection({}); },
                         std::make_shared<net::FakeSleeper>());
            EXPECT_TRUE(r.ok) << "the store accepts these credentials";
            // Matches any path, because each platform's connection test reads a different one.
            s.server().script("GET", ".*", {FakeResponse::error(status)});
            r = run([&] { return test->test_connection({}); },
                    std::make_shared<net::FakeSleeper>());
            EXPECT_FALSE(r.ok);
            // The connection test returns its failure as a result, where the reads throw, yet the
            // words must be the same.
            EXPECT_EQ(r.message, text);
        }
    }
}
