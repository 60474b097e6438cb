/*
 * Checks the fake Magento server over real HTTP: each test starts a simulator, points an httplib
 * client at its port and compares the JSON answers with the counts it was seeded with. The shared
 * get helper sends the accepted bearer token and checks the status. One request goes around it to
 * show that another token gets 401.
 */
#include "fakes/magento_simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace morvelta;
using namespace morvelta::simulador;
using namespace morvelta::fakes;

namespace {

// EXPECT is used because ASSERT returns without a value, which a function returning Json cannot
// do. A lost connection yields an empty Json, and error answers are parsed too, so the 404 case
// needs a JSON body.
Json get(httplib::Client &c, const std::string &path, int want = 200) {
    auto r = c.Get(path, {{"Authorization", "Bearer mag_simulado"}});
    EXPECT_TRUE(r);
    if (!r)
        return {};
    EXPECT_EQ(r->status, want) << path;
    return Json::parse(r->body);
}

} // namespace

TEST(MagentoSimulator, PagePastTheEndRepeatsTheLastPageBefore24) {
    for (bool repeat : {true, false}) {
        MagentoSimulator sim({.order_count = 15, .repeat_last_page = repeat});
        sim.start();
        httplib::Client c("127.0.0.1", sim.server().port());
        Json last =
            get(c, "/rest/V1/orders?searchCriteria[pageSize]=10&searchCriteria[currentPage]=2");
        // With 15 orders in pages of 10, page 2 holds the last 5; page 5 lies past the end, yet
        // still reports 15.
        Json past =
            get(c, "/rest/V1/orders?searchCriteria[pageSize]=10&searchCriteria[currentPage]=5");
        EXPECT_EQ(last["items"].size(), 5u);
        EXPECT_EQ(past["total_count"], 15);
        if (repeat)
            EXPECT_EQ(past["items"], last["items"]);
        else
            EXPECT_TRUE(past["items"].empty());
    }
}

TEST(MagentoSimulator, SearchCriteriaFiltersAndConfigurableChildren) {
    MagentoSimulator sim({.product_count = 3, .order_count = 30});
    sim.start();
    httplib::Client c("127.0.0.1", sim.server().port());
    const std::string f = "searchCriteria[filter_groups][0][filters][0]";
    Json in = get(c, "/rest/V1/orders?" + f + "[field]=entity_id&" + f + "[value]=3,7,99&" + f +
                         "[condition_type]=in");
    // Id 99 lies outside the 30 seeded orders, so only 3 and 7 match.
    EXPECT_EQ(in["total_count"], 2);
    Json none = get(c, "/rest/V1/orders?" + f + "[field]=created_at&" + f +
                           "[value]=2030-01-01+00:00:00&" + f + "[condition_type]=from");
    EXPECT_EQ(none["total_count"], 0);

    // the seeded configurable SKUs carry a "/", sent percent-encoded
    Json products = get(c, "/rest/V1/products");
    ASSERT_EQ(products["items"][0]["type_id"], "configurable");
    const std::string sku = products["items"][0]["sku"];
    ASSERT_NE(sku.find('/'), std::string::npos);
    std::string encoded = sku;
    encoded.replace(encoded.find('/'), 1, "%2F");
    Json kids = get(c, "/rest/V1/configurable-products/" + encoded + "/children");
    EXPECT_EQ(kids.size(), sim.children(sku).size());
    EXPECT_GE(kids.size(), 2u);
    get(c, "/rest/V1/configurable-products/NAO-EXISTE/children", 404);

    auto denied = c.Get("/rest/V1/orders", {{"Authorization", "Bearer errado"}});
    EXPECT_EQ(denied->status, 401);
}
