/*
 * Starts a simulated store of 25 orders on loopback and checks over real HTTP how its orders route
 * handles credentials, paging and lookup by id.
 */
#include "simulador/woocommerce_simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace morvelta;
using namespace morvelta::simulador;

TEST(WooCommerceSimulator, PagesWithTotalsAndChecksBasicAuth) {
    WooCommerceSimulator sim({.order_count = 25});
    sim.start();
    httplib::Client c("127.0.0.1", sim.server().port());
    EXPECT_EQ(c.Get("/wp-json/wc/v3/orders")->status, 401);
    c.set_basic_auth("ck_simulado", "cs_simulado");
    auto page = c.Get("/wp-json/wc/v3/orders?per_page=10&page=3&status=any");
    ASSERT_EQ(page->status, 200);
    // 25 orders at 10 a page leave 5 for page 3, the last one.
    EXPECT_EQ(Json::parse(page->body).size(), 5u);
    EXPECT_EQ(page->get_header_value("X-WP-Total"), "25");
    EXPECT_EQ(page->get_header_value("X-WP-TotalPages"), "3");
    // Past the last page the answer is an empty array, not an error.
    EXPECT_EQ(Json::parse(c.Get("/wp-json/wc/v3/orders?per_page=10&page=4")->body), Json::array());
    EXPECT_EQ(c.Get("/wp-json/wc/v3/orders?per_page=101")->status, 400);

    const auto ids = std::to_string(sim.orders()[0]["id"].get<int>()) + "," +
                     std::to_string(sim.orders()[7]["id"].get<int>());
    EXPECT_EQ(Json::parse(c.Get("/wp-json/wc/v3/orders?include=" + ids)->body).size(), 2u);
}
