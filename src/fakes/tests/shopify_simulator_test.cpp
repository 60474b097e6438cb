/*
 * Runs the fake Shopify server on a local port and checks its cursor paging, token check and
 * inventory argument rule through an httplib client. The paging test takes the address of the
 * second page from the Link header of the first and follows it, so the cursor comes from the
 * server itself.
 */
#include "fakes/shopify_simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace morvelta;
using namespace morvelta::simulador;
using namespace morvelta::fakes;

namespace {

httplib::Headers token(const std::string &t = "shpat_simulado") {
    return {{"X-Shopify-Access-Token", t}};
}

// The client already holds host and port, so only the part from /admin/ on is sent; a url without
// it makes substr throw.
std::string path_of(const std::string &url) { return url.substr(url.find("/admin/")); }

} // namespace

TEST(ShopifySimulator, CursorPagesCarryOnlyTheCursor) {
    ShopifySimulator sim({.product_count = 3, .order_count = 0});
    sim.start();
    httplib::Client c("127.0.0.1", sim.server().port());
    auto first = c.Get("/admin/api/2025-01/products.json?limit=2", token());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(Json::parse(first->body)["products"].size(), 2u);
    const std::string link = first->get_header_value("Link");
    ASSERT_NE(link.find("rel=\"next\""), std::string::npos) << link;
    EXPECT_EQ(link.find("rel=\"previous\""), std::string::npos);

    // The address sits between angle brackets: with the closing one at index 3, the two characters
    // from index 1 are taken. The first page has no previous link, so this first address is the
    // next one.
    const std::string next = link.substr(1, link.find('>') - 1);
    auto second = c.Get(path_of(next), token());
    ASSERT_EQ(second->status, 200);
    EXPECT_EQ(Json::parse(second->body)["products"].size(), 1u);
    EXPECT_NE(second->get_header_value("Link").find("rel=\"previous\""), std::string::npos);
    EXPECT_EQ(second->get_header_value("Link").find("rel=\"next\""), std::string::npos);

    // like the platform, a cursor request refuses any filter beside it
    EXPECT_EQ(c.Get(path_of(next) + "&status=any", token())->status, 400);
    EXPECT_EQ(c.Get("/admin/api/2025-01/products.json?page_info=inventado", token())->status, 400);
}

TEST(ShopifySimulator, TokenIsChecked) {
    ShopifySimulator sim;
    sim.start();
    httplib::Client c("127.0.0.1", sim.server().port());
    EXPECT_EQ(c.Get("/admin/api/2025-01/shop.json", token("errado"))->status, 401);
    EXPECT_EQ(c.Get("/admin/api/2025-01/shop.json")->status, 401);
    auto ok = c.Get("/admin/api/2025-01/shop.json", token());
    EXPECT_EQ(Json::parse(ok->body)["shop"]["name"], "Loja Simulada Shopify");
    // inventory levels need their ids, at most 50 of them
    EXPECT_EQ(c.Get("/admin/api/2025-01/inventory_levels.json", token())->status, 400);
}
