// Every order report end to end for a client of Shopify, WooCommerce and Magento: the start
// routes over real HTTP, the runners reading the simulated store of each platform on loopback,
// the status answers and the workbook downloads.

#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

using Names = std::vector<std::string>;

/// A platform's simulated store, started, and what a client of it sends.
struct Store {
    // A pointer to void still destroys the real simulator, because the shared_ptr remembers how it
    // was created. That lets one Store type hold any of the three.
    std::shared_ptr<void> sim; // keeps the store serving
    // Lacks the name and the notification field, which every_report adds before registering the
    // client.
    Json credentials;
    // What the simulator holds, and so the number of orders each report has to find.
    std::size_t orders = 0;
};

// `start` is a function and not a ready store, so a simulator starts only inside the test that
// uses it and not while the tests are being registered.
struct Platform {
    const char *label;
    Store (*start)();
};

// The simulator is started before its address is asked for, and the order count is taken from the
// simulator itself.
Store shopify() {
    auto sim = std::make_shared<fakes::ShopifySimulator>();
    sim->start();
    return {sim,
            {{"platform", "shopify"},
             {"shop_domain", sim->shop_domain()},
             {"access_token", "shpat_simulado"}},
            sim->orders().size()};
}

Store woocommerce() {
    auto sim = std::make_shared<fakes::WooCommerceSimulator>();
    sim->start();
    return {sim,
            {{"platform", "woocommerce"},
             {"site_url", sim->site_url()},
             {"consumer_key", "ck_simulado"},
             {"consumer_secret", "cs_simulado"}},
            sim->orders().size()};
}

Store magento() {
    auto sim = std::make_shared<fakes::MagentoSimulator>();
    sim->start();
    return {
        sim,
        {{"platform", "magento"}, {"base_url", sim->base_url()}, {"access_token", "mag_simulado"}},
        sim->orders().size()};
}

class OtherPlatformReports : public ServerTest, public ::testing::WithParamInterface<Platform> {
  protected:
    std::string start(const std::string &path, const Json &body) {
        return job_id_of(post_json(path, body));
    }

    // The checks do not stop the test, so the answer is returned even for a job that failed, with
    // its message shown in the failure.
    Json finished(const std::string &id) {
        Json j = wait_finished(id, std::chrono::seconds(60));
        EXPECT_EQ(j["status"], "done") << j.value("msg", "");
        EXPECT_EQ(j["msg"], "Concluido!");
        return j;
    }

    // Returns nothing because ASSERT needs a void function. A failed ASSERT leaves only this
    // helper, and the caller goes on with the next report.
    void expect_workbook(const std::string &target, const std::string &file, const Names &sheets) {
        RawAnswer r = raw_get(port, target);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.head.find("filename=\"" + file + "\""), std::string::npos) << r.head;
        // The lists are compared in order, so a sheet in the wrong position fails too.
        EXPECT_EQ(sheet_names(r.body), sheets);
    }

    /// Runs the four order reports for the client `client` (registered here) whose store
    /// holds `orders` orders in March 2024, with `label` as the platform's name.
    void every_report(Json client, const std::string &label, std::size_t orders) {
        client["nome"] = "Loja Teste";
        client["avisa_me"] = "";
        ASSERT_EQ(post_json("/api/clients", client)->status, 200);
        const Json period = {{"client", "Loja Teste"}, {"df", "2024-03-01"}, {"dt", "2024-03-31"}};

        const std::string extract = start("/api/extract", period);
        Json j = finished(extract);
        // Every order of the store is expected, which holds only while the simulator keeps all of
        // them inside March 2024.
        EXPECT_EQ(j["orders"].size(), orders);
        EXPECT_GT(j["stock"].size(), 0u);
        for (const auto &s : j["stock"])
            EXPECT_GT(s["preco"].get<double>(), 0);
        expect_workbook(
            "/api/download/extract/" + extract,
            "Loja_Teste_" + label + "_01Mar2024_a_31Mar2024.xlsx",
            {label + " - Pedidos", "Pedidos Perdidos", "Fraudes e Suspeitas", "Estoque Completo"});

        const std::string products = start("/api/products-by-user", period);
        j = finished(products);
        // Stops here on a mismatch, because the details are used next to choose the SKU.
        ASSERT_EQ(j["details"].size(), orders);
        expect_workbook("/api/download/products/" + products,
                        "Loja_Teste_Produtos_Usuario_01Mar2024_a_31Mar2024.xlsx",
                        {"Resumo por Usuario", "Produtos por Usuario", "Brindes e Recompra",
                         "Pedidos Perdidos", "Fraudes e Suspeitas"});

        // a SKU that was sold, as the details carry it
        std::string sku;
        // The details are keyed by order id. Orders without items are passed over and the first
        // one that has some gives the SKU.
        for (const auto &[id, d] : j["details"].items())
            if (!d["items"].empty()) {
                sku = d["items"][0]["sku_id"];
                break;
            }
        ASSERT_FALSE(sku.empty());
        Json monitor_body = period;
        monitor_body["skus"] = Json::array({sku});
        // A null list counts as not given, so the SKU alone makes the request valid.
        monitor_body["eans"] = nullptr;
        const std::string monitor = start("/api/monitor-product", monitor_body);
        j = finished(monitor);
        // The SKU comes from an order of this same period, so at least one purchase has to be
        // found.
        EXPECT_GE(j["total_compras"].get<std::int64_t>(), 1);
        expect_workbook("/api/download/monitor/" + monitor,
                        "Loja_Teste_Monitor_" + sku + "_01Mar2024_a_31Mar2024.xlsx",
                        {"Compras do Produto", "Recompra do Produto"});

        // Days 1 to 15 and 16 to 31 cover March with no gap or overlap, so the orders of both
        // halves must add up to the store's total.
        const std::string compare = start("/api/compare", Json{{"client", "Loja Teste"},
                                                               {"dfa", "2024-03-01"},
                                                               {"dta", "2024-03-15"},
                                                               {"dfb", "2024-03-16"},
                                                               {"dtb", "2024-03-31"}});
        j = finished(compare);
        EXPECT_EQ(j["a"]["orders"].size() + j["b"]["orders"].size(), orders);
        EXPECT_GT(j["a"]["orders"].size(), 0u);
        // One point for each day from the 16th to the 31st: 31 - 16 + 1 = 16.
        EXPECT_EQ(j["serie_b"].size(), 16u);
        expect_workbook("/api/download/compare/" + compare, "Loja_Teste_Comparativo.xlsx",
                        {"Comparativo"});
    }
};

} // namespace

TEST_P(OtherPlatformReports, EveryReport) {
    const Platform &p = GetParam();
    // Kept in a local for the whole test: it owns the simulator, which would be destroyed with it
    // and leave the jobs without a store to read.
    const Store store = p.start();
    every_report(store.credentials, p.label, store.orders);
}

INSTANTIATE_TEST_SUITE_P(Platforms, OtherPlatformReports,
                         ::testing::Values(Platform{"Shopify", shopify},
                                           Platform{"WooCommerce", woocommerce},
                                           Platform{"Magento", magento}),
                         [](const ::testing::TestParamInfo<Platform> &i) {
                             // Names each run by its platform, as in EveryReport/Shopify, and not
                             // by a number. GoogleTest requires such names to be unique and free
                             // of spaces.
                             return std::string(i.param.label);
                         });
