/*
 * Starts a simulator seeded with 25 orders on a local port and checks over real HTTP that basic
 * auth, paging totals, the page size limit and the include filter answer as expected.
 */
#include "fakes/woocommerce_simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdexcept>
#include <string>

using namespace morvelta;
using namespace morvelta::simulador;
using namespace morvelta::fakes;

TEST(WooCommerceSimulator, PagesWithTotalsAndChecksBasicAuth) {
    WooCommerceSimulator sim({.order_count = 25});
    sim.start();
    httplib::Client c("127.0.0.1", sim.server().port());
    // Every answer is checked before it is read: a failed request gives no response at all.
    auto get = [&](const std::string &path) {
        auto res = c.Get(path);
        if (!res)
            throw std::runtime_error("no answer to " + path + ": " +
                                     httplib::to_string(res.error()));
        return res;
    };
    EXPECT_EQ(get("/wp-json/wc/v3/orders")->status, 401);
    c.set_basic_auth("ck_simulado", "cs_simulado");
    auto page = get("/wp-json/wc/v3/orders?per_page=10&page=3&status=any");
    ASSERT_EQ(page->status, 200);
    // With 25 orders and 10 per page, page 3 starts at index 20 and holds the last 5; 25 / 10
    // rounded up gives the 3 pages expected below.
    EXPECT_EQ(Json::parse(page->body).size(), 5u);
    EXPECT_EQ(page->get_header_value("X-WP-Total"), "25");
    EXPECT_EQ(page->get_header_value("X-WP-TotalPages"), "3");
    // A page past the end is an empty array, not an error.
    EXPECT_EQ(Json::parse(get("/wp-json/wc/v3/orders?per_page=10&page=4")->body), Json::array());
    EXPECT_EQ(get("/wp-json/wc/v3/orders?per_page=101")->status, 400);

    const auto ids = std::to_string(sim.orders()[0]["id"].get<int>()) + "," +
                     std::to_string(sim.orders()[7]["id"].get<int>());
    auto chosen = get("/wp-json/wc/v3/orders?include=" + ids);
    ASSERT_EQ(chosen->status, 200);
    EXPECT_EQ(Json::parse(chosen->body).size(), 2u);
}
