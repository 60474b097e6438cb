/*
 * Runs MagentoConnector against a simulated store over HTTP and checks both what it returns and
 * what it asked for: the queries, the number of requests, the waits and the progress messages.
 * Each test fills the simulator with orders, products or stock, runs a read through `go` or `run`
 * with a FakeSleeper, and then inspects the server's request log. Order tests cover the two ways a
 * list can end, the mapping of statuses and the cache that lets details reuse the orders just
 * read. Stock tests follow the three sources in turn: the record inside the product list, the
 * multi-source inventory and the legacy stock item. The last tests cover refusals, throttling and
 * store addresses, with Shopify joining for the plain http rule.
 */
#include "common/credential_rules.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "connectors/adapter.h"
#include "connectors/detail/rest_common.h"
#include "connectors/magento_connector.h"
#include "connectors/shopify_connector.h"
#include "connectors/tests/store_testing.h"
#include "fakes/magento_simulator.h"
#include "model/json_fields.h"
#include "net/http_utils.h"
#include "net/retry.h"
#include "net/time.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>

using namespace morvelta;
using namespace morvelta::connectors;
using morvelta::connectors::detail::Session;
using morvelta::connectors::store_testing::Progress;
using morvelta::connectors::store_testing::run;
using morvelta::fakes::MagentoSimulator;
using morvelta::fakes::MagentoSimulatorOptions;
using morvelta::simulador::FakeRequest;
using morvelta::simulador::FakeResponse;

namespace {

// Quantity and price are Json rather than numbers so that a test can pass null. The SKU has one
// default for both line types because Magento writes a configurable product as a parent line and a
// child line that carry the same SKU; the product id tells them apart.
Json line(std::string type, std::int64_t product_id, Json qty, Json price,
          std::string sku = "CAM-AZ-M") {
    return {{"product_type", type}, {"name", "Camiseta " + std::to_string(product_id)},
            {"sku", sku},           {"product_id", product_id},
            {"qty_ordered", qty},   {"price", price}};
}

// A complete order for one unit of a configurable product, recorded as two lines. The customer id
// is derived from the order id, so order 1 belongs to customer 401.
Json order(std::int64_t id, Json extra = Json::object()) {
    Json o = {{"entity_id", id},
              {"created_at", "2024-03-10 15:00:00"},
              {"status", "complete"},
              {"customer_id", 400 + id},
              {"customer_email", "ana@exemplo.com.br"},
              {"customer_firstname", "Ana"},
              {"customer_lastname", "Souza"},
              {"grand_total", 74.9},
              {"payment", {{"method", "pagarme_pix"}}},
              {"items", Json::array({line("configurable", 10, 1.0, 59.9),
                                     line("simple", 5001, 1.0, 59.9)})}};
    // Each key in `extra` replaces the whole default value and is not merged into it: passing an
    // empty object as "payment" removes the method too, and null keeps the key with no value.
    for (auto &[k, v] : extra.items())
        o[k] = v;
    return o;
}

// Starts from an empty store, so each test sees just what it sets. The default argument serves as
// the default constructor that TEST_F needs, and it selects the store that repeats its last page.
struct MagentoFixture : store_testing::StoreFixture<MagentoSimulator> {
    explicit MagentoFixture(bool repeat_last_page = true)
        : StoreFixture(MagentoSimulatorOptions{
              .product_count = 0, .order_count = 0, .repeat_last_page = repeat_last_page}) {}
    // Each call builds a new connector with an empty order cache. Another token than the default
    // is answered with 401 by the simulator.
    MagentoConnector connector(std::string token = "mag_simulado") {
        return MagentoConnector({.base_url = sim.base_url(), .access_token = std::move(token)});
    }
};

std::vector<Json> orders_1_to(int n) {
    std::vector<Json> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(order(i));
    return out;
}

} // namespace

TEST_F(MagentoFixture, ExactMultipleOfAPageEndsAtTheTotalAndRepeatsNothing) {
    // Before 2.4 a page past the end repeats the last page: the list must end at total_count.
    sim.set_orders(orders_1_to(200));
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });
    ASSERT_EQ(got.size(), 200u);
    std::set<std::string> ids;
    for (const auto &o : got)
        ids.insert(o.order_id);
    // The set removes repeats, so equal sizes prove that no order came twice.
    EXPECT_EQ(ids.size(), 200u);
    // The third request is saved by comparing the orders read with the store's total.
    EXPECT_EQ(sim.server().request_count(), 2);
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"100 pedidos extraidos...", "200 pedidos extraidos..."}));

    const auto reqs = sim.server().requests();
    EXPECT_EQ(reqs[0].path, "/rest/V1/orders");
    // The dates are widened to whole days, 00:00:00 to 23:59:59, so orders of the last day are
    // included. The two bounds sit in separate filter groups because Magento joins groups with AND
    // and the filters inside one group with OR.
    EXPECT_EQ(reqs[0].query,
              "searchCriteria[filter_groups][0][filters][0][field]=created_at"
              "&searchCriteria[filter_groups][0][filters][0][value]=2024-03-01+00:00:00"
              "&searchCriteria[filter_groups][0][filters][0][condition_type]=from"
              "&searchCriteria[filter_groups][1][filters][0][field]=created_at"
              "&searchCriteria[filter_groups][1][filters][0][value]=2024-03-31+23:59:59"
              "&searchCriteria[filter_groups][1][filters][0][condition_type]=to"
              "&searchCriteria[pageSize]=100&searchCriteria[currentPage]=1");
    EXPECT_EQ(reqs[1].param("searchCriteria[currentPage]"), "2");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer mag_simulado");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

TEST_F(MagentoFixture, RepeatedPageWithoutATotalEndsTheListWithoutDuplicates) {
    sim.set_orders(orders_1_to(100));
    // a store whose answers carry no total_count
    sim.server().intercept([this](const FakeRequest &r) -> std::optional<FakeResponse> {
        // Returning nothing hands the request back to the simulator, so other paths keep their
        // normal answers.
        if (r.path != "/rest/V1/orders")
            return std::nullopt;
        Json page = Json::array();
        for (const auto &o : sim.orders())
            page.push_back(o);
        // The requested page number is ignored: page 2 brings the same 100 orders as page 1, and
        // no total says that the list is over.
        return FakeResponse::json(Json{{"items", page}}.dump());
    });
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });
    EXPECT_EQ(got.size(), 100u);
    // A full page without a total may have a successor, so a second request is needed; it adds no
    // unseen id, and that ends the list. The repeated page also produces no progress message.
    EXPECT_EQ(sim.server().request_count(), 2) << "the second page brought nothing new";
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"100 pedidos extraidos..."}));
}

// The same empty store, but one that does not repeat its last page when asked for a page past the
// end.
struct MagentoFrom24 : MagentoFixture {
    MagentoFrom24() : MagentoFixture(false) {}
};

TEST_F(MagentoFrom24, ShortAndEmptyPagesEndTheList) {
    sim.set_orders(orders_1_to(150));
    auto conn = connector();
    // 150 orders make one page of 100 and one of 50.
    EXPECT_EQ(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }).size(), 150u);
    EXPECT_EQ(sim.server().request_count(), 2);
    sim.set_orders({});
    // Without this the two requests above would be included in the next count.
    sim.server().clear_requests();
    EXPECT_TRUE(
        go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); }).empty());
    EXPECT_EQ(sim.server().request_count(), 1);
    EXPECT_TRUE(progress.messages().empty()) << "an empty answer is the end, not a page";
    // An answer with an empty body, instead of JSON, counts as an empty list too and does not fail
    // the read.
    sim.server().script("GET", "/rest/V1/orders", {FakeResponse::json("")});
    EXPECT_TRUE(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }).empty());
}

TEST_F(MagentoFixture, OrdersAndDetailsNormalised) {
    // One order per Magento status, numbered from 1, so order n is at index n - 1 below. Orders 2,
    // 4 and 5 also carry missing or null values, which must become empty text or zero rather than
    // end the read.
    sim.set_orders({
        order(1),
        order(2, {{"status", "holded"},
                  {"items", Json::array({line("simple", 7, 2.0, 19.9),
                                         line("virtual", 8, nullptr, nullptr)})}}),
        order(3, {{"status", "fraud"}}),
        order(4, {{"status", "closed"}, {"customer_id", 0}}),
        order(5, {{"status", "canceled"},
                  {"customer_id", nullptr},
                  {"grand_total", nullptr},
                  {"payment", Json::object()},
                  {"customer_lastname", nullptr}}),
        order(6, {{"status", "pending_payment"}}),
        order(7, {{"status", "processing"}}),
        order(8, {{"status", nullptr}}),
    });
    auto conn = connector();
    auto orders = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
    // Taken after the list was read, so any request made by the details would raise the count.
    const long before = sim.server().request_count();
    std::vector<std::string> ids;
    for (const auto &o : orders)
        ids.push_back(o.order_id);
    auto details = go([&] { return conn.fetch_order_details(ids, {}); });
    EXPECT_EQ(sim.server().request_count(), before) << "details come from the orders just read";

    ASSERT_EQ(orders.size(), 8u);
    // In the order of the orders above: "complete" becomes "invoiced", "holded" becomes
    // "handling", "processing" becomes "payment-approved". Fraud and closed have no match in this
    // list and fall to "other", as does a null status; what sets them apart is kept in the
    // details.
    const std::vector<std::string> statuses = {
        "invoiced",        "handling",         "other", "other", "canceled",
        "payment-pending", "payment-approved", "other"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(orders[i].status, statuses[i]) << i;
    EXPECT_EQ(orders[0].total_items, 1) << "the configurable line and its child are one unit";
    EXPECT_EQ(orders[0].customer_name, "Ana Souza");
    // The total is converted to whole cents: 74.9 becomes 7490.
    EXPECT_EQ(orders[0].total_value, 7490);
    EXPECT_EQ(orders[0].payment_names, "pagarme_pix");
    EXPECT_EQ(orders[0].created_at, "2024-03-10T15:00:00Z") << "Magento's times are UTC";
    // The line with a null quantity adds nothing: 2 + 0.
    EXPECT_EQ(orders[1].total_items, 2);
    // A null last name leaves no trailing space.
    EXPECT_EQ(orders[4].customer_name, "Ana");
    EXPECT_EQ(orders[4].total_value, 0);
    EXPECT_EQ(orders[4].payment_names, "");

    const auto &complete = *details.find("1");
    // The parent line is dropped and the child kept, so the item carries product 5001, the unit
    // that stock is also listed by, and not 10.
    ASSERT_EQ(complete.items.size(), 1u);
    EXPECT_EQ(complete.items[0].sku_id, "5001") << "the child actually sold";
    EXPECT_EQ(complete.items[0].product_id, "5001");
    EXPECT_EQ(complete.items[0].ref, "CAM-AZ-M");
    EXPECT_EQ(complete.items[0].variation, "");
    EXPECT_EQ(complete.customer_id, "401");
    EXPECT_EQ(complete.email, "ana@exemplo.com.br");
    EXPECT_TRUE(complete.payment_authorized);
    EXPECT_TRUE(complete.payment_captured);

    const auto &holded = *details.find("2");
    // The line without quantity and price is kept with zeros, so the details still show that it
    // was part of the order.
    ASSERT_EQ(holded.items.size(), 2u);
    EXPECT_EQ(holded.items[0].quantity, 2);
    EXPECT_DOUBLE_EQ(holded.items[0].unit_price, 19.9);
    EXPECT_EQ(holded.items[1].quantity, 0);
    EXPECT_DOUBLE_EQ(holded.items[1].unit_price, 0);
    // On hold counts as authorized but not yet captured, and not as lost.
    EXPECT_TRUE(holded.payment_authorized);
    EXPECT_FALSE(holded.payment_captured);
    EXPECT_FALSE(holded.is_lost);

    const auto &fraud = *details.find("3");
    EXPECT_FALSE(fraud.payment_authorized);
    // An order under suspicion is marked as fraud without being counted as lost, because it still
    // awaits a decision.
    EXPECT_TRUE(fraud.is_fraud);
    EXPECT_EQ(fraud.fraud_signals_count, 1);
    EXPECT_EQ(fraud.fraud_type, "Pedido sinalizado como suspeita de fraude, aguardando revisao");
    EXPECT_FALSE(fraud.is_lost);

    const auto &closed = *details.find("4");
    EXPECT_TRUE(closed.is_lost);
    EXPECT_EQ(closed.loss_reason, "Pedido reembolsado (nota de credito)");
    // Customer id 0 and a null one, as in order 5, both mean that there is no account; passing "0"
    // on would group unrelated guests as one customer.
    EXPECT_EQ(closed.customer_id, "") << "guest";
    EXPECT_FALSE(closed.is_fraud);

    EXPECT_EQ(details.find("5")->loss_reason, "Pedido cancelado");
    EXPECT_EQ(details.find("5")->customer_id, "");
    EXPECT_FALSE(details.find("6")->payment_authorized);
    EXPECT_TRUE(details.find("7")->payment_captured);
    for (const auto &[id, d] : details)
        EXPECT_EQ(d.utm_source + d.utm_medium + d.utm_campaign + d.antifraud_status +
                      d.antifraud_score + d.antifraud_provider,
                  "");
}

TEST_F(MagentoFixture, DetailsOfUncachedIdsAreReadWithAnInFilter) {
    sim.set_orders(orders_1_to(130));
    std::vector<std::string> ids;
    // Asked from 130 down to 1, the reverse of the order in which the store was filled, so keeping
    // the store's order would fail the check on the first key.
    for (int i = 130; i >= 1; --i)
        ids.push_back(std::to_string(i));
    ids.push_back("9999");
    auto conn = connector();
    auto details = go([&] { return conn.fetch_order_details(ids, progress.cb()); });
    // 131 ids were asked; 9999 does not exist in the store and is left out rather than returned
    // empty.
    ASSERT_EQ(details.size(), 130u);
    EXPECT_EQ(details.begin()->first, "130") << "in the order asked";
    const auto reqs = sim.server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The first 100 ids went in the first request, which leaves 30 down to 1 and 9999 for this
    // one. The page size equals the number of ids, 31, so one page can hold the whole answer and
    // no page number is sent.
    EXPECT_EQ(reqs[1].query,
              "searchCriteria[filter_groups][0][filters][0][field]=entity_id"
              "&searchCriteria[filter_groups][0][filters][0][value]=30,29,28,27,26,"
              "25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,9999"
              "&searchCriteria[filter_groups][0][filters][0][condition_type]=in"
              "&searchCriteria[pageSize]=31");
    // Progress counts the ids that were looked up, not those found, so it reaches 131/131 although
    // one id has no order.
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"Detalhes: 100/131 pedidos...",
                                                             "Detalhes: 131/131 pedidos..."}));
}

TEST_F(MagentoFixture, DetailsReadOnlyTheIdsNotCachedEachOnce) {
    sim.set_orders(orders_1_to(3));
    auto conn = connector();
    go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
    // orders the list did not bring (placed after it was read)
    sim.set_orders(orders_1_to(6));
    sim.server().clear_requests();
    auto details = go([&] {
        return conn.fetch_order_details({"2", "5", "5", "1", "6", "77"}, progress.cb());
    });

    std::vector<std::string> keys;
    for (const auto &[id, d] : details)
        keys.push_back(id);
    // 2 and 1 come from the cache, 5 and 6 from the request, and they are put back in the order
    // asked; the repeated 5 appears once.
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "5", "1", "6"}))
        << "in the order asked, an id the store lacks left out";
    const auto reqs = sim.server().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("searchCriteria[filter_groups][0][filters][0][value]"), "5,6,77");
    EXPECT_EQ(reqs[0].param("searchCriteria[pageSize]"), "3");
    // The total counts the ids that had to be requested, 5, 6 and 77, not the six passed in.
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"Detalhes: 3/3 pedidos..."}));
}

TEST(MagentoChildren, SkuIsPercentEncodedInFull) {
    // A slash left as it is would split the SKU into two path segments. The space becomes %20,
    // since a plus sign in a path stands for itself.
    EXPECT_EQ(MagentoConnector::children_path("CAM/AZUL 01"),
              "/configurable-products/CAM%2FAZUL%2001/children");
    // Trailing slashes of the registered address are dropped, however many there are here, so that
    // the root does not contain an empty segment.
    EXPECT_EQ(MagentoConnector({.base_url = "https://loja.com.br//"}).api_root(),
              "https://loja.com.br/rest/V1");
}

TEST_F(MagentoFixture, StockWithChildrenSpecialPricesAndUnmanagedItems) {
    // A null flag leaves its key out altogether, which is how a test says "not stated"; the
    // quantity is written even when it is null.
    auto stock_item = [](const Json &managed, const Json &in_stock, const Json &qty) {
        Json s = Json::object();
        if (!managed.is_null())
            s["manage_stock"] = managed;
        if (!in_stock.is_null())
            s["is_in_stock"] = in_stock;
        s["qty"] = qty;
        return Json{{"stock_item", s}};
    };
    auto product = [&](std::int64_t id, std::string sku, std::string type, Json price, Json attrs,
                       Json ext) {
        return Json{{"id", id},
                    {"sku", sku},
                    {"name", "Produto " + std::to_string(id)},
                    {"type_id", type},
                    {"price", price},
                    {"custom_attributes", attrs},
                    {"extension_attributes", ext}};
    };
    auto attr = [](std::string code, Json v) {
        return Json{{"attribute_code", code}, {"value", v}};
    };
    // Of these seven products four simple ones are looked at for their own stock and two
    // configurable ones for their children. Product 3 has a price of 0 after its special price and
    // product 7 has no price, so neither gives a row; product 6 gives none either, which leaves
    // two children and products 2, 4 and 5.
    sim.set_products({
        product(1, "CAM/AZUL", "configurable", 0, Json::array(), stock_item(true, true, 0)),
        product(2, "BONE", "simple", 29.9, Json::array({attr("special_price", "nao sei")}),
                stock_item(true, true, 7.0)),
        product(3, "MEIA", "simple", 9.9, Json::array({attr("special_price", "0")}),
                stock_item(true, true, 3)),
        product(4, "GARRAFA", "simple", 39.9, Json::array(), stock_item(false, false, 12)),
        product(5, "TOALHA", "simple", 19.9, Json::array(), stock_item(nullptr, nullptr, nullptr)),
        product(6, "KIT", "configurable", 0, Json::array(), Json::object()),
        product(7, "LUVA", "simple", nullptr, Json::array(), Json::object()),
    });
    // The first child mixes real options with attributes that must not appear as a variation: its
    // status, its address key and its special price, a null value, an empty code and an empty
    // list. What remains is "color: 49 | estilo: 3,4", with the list joined by commas.
    sim.set_children(
        "CAM/AZUL",
        {product(11, "CAM/AZUL-P", "simple", 59.9,
                 Json::array({attr("color", "49"), attr("status", 1),
                              attr("url_key", "camiseta-azul"), attr("special_price", "39.9"),
                              attr("size", nullptr), attr("", "x"), attr("material", Json::array()),
                              attr("estilo", Json::array({"3", "4"}))}),
                 stock_item(true, true, 4.0)),
         product(12, "CAM/AZUL-G", "simple", 59.9, Json::array({attr("color", 50)}),
                 stock_item(false, nullptr, 0))});
    // the other configurable's children answer is not a list
    sim.server().script("GET", "/rest/V1/configurable-products/KIT/children",
                        {FakeResponse::json(R"({"message":"x"})")});
    auto conn = connector();
    // The answer for KIT is an object with a message instead of a list of children, and the read
    // has to go on without rows for it.
    auto stock = go([&] { return conn.fetch_stock(progress.cb()); });

    ASSERT_EQ(stock.size(), 5u);
    EXPECT_EQ(stock[0].sku_id, "11");
    EXPECT_EQ(stock[0].name, "Produto 1") << "a child takes its configurable product's name";
    EXPECT_EQ(stock[0].reference, "CAM/AZUL-P");
    // The special price becomes the selling price and the regular one moves to price_from.
    EXPECT_DOUBLE_EQ(stock[0].price, 39.9);
    EXPECT_DOUBLE_EQ(stock[0].price_from, 59.9);
    EXPECT_EQ(stock[0].variation, "color: 49 | estilo: 3,4");
    EXPECT_EQ(stock[0].quantity, 4);
    EXPECT_FALSE(stock[0].unlimited);
    EXPECT_EQ(stock[0].category, "");
    EXPECT_EQ(stock[0].url, "");
    EXPECT_FALSE(stock[0].ean.has_value());
    EXPECT_EQ(stock[1].sku_id, "12");
    EXPECT_EQ(stock[1].variation, "color: 50");
    EXPECT_EQ(stock[1].quantity, UNLIMITED_QTY) << "unmanaged, no is_in_stock";
    EXPECT_TRUE(stock[1].unlimited);
    EXPECT_EQ(stock[2].sku_id, "2");
    EXPECT_DOUBLE_EQ(stock[2].price, 29.9) << "a special price that is not a number is ignored";
    EXPECT_EQ(stock[2].quantity, 7);
    EXPECT_EQ(stock[2].variation, "");
    EXPECT_EQ(stock[3].sku_id, "4") << "special price 0 leaves product 3 out";
    // The store does not manage this product's stock but states that it is not in stock, so it
    // counts as 0: neither the 12 in the record nor unlimited.
    EXPECT_EQ(stock[3].quantity, 0);
    EXPECT_FALSE(stock[3].unlimited);
    EXPECT_EQ(stock[4].sku_id, "5");
    // The record has just a null quantity. With no flag saying that stock is managed, the unit
    // counts as unlimited rather than as 0.
    EXPECT_EQ(stock[4].quantity, UNLIMITED_QTY);

    const auto kids = sim.server().requests_matching("/rest/V1/configurable-products/.*");
    // One request per configurable product; simple ones have no children to ask for.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].path, "/rest/V1/configurable-products/CAM/AZUL/children")
        << "the SKU arrived whole (sent as CAM%2FAZUL)";
    EXPECT_EQ(sim.server().requests_matching("/rest/V1/products")[0].query,
              "searchCriteria[pageSize]=100&searchCriteria[currentPage]=1");
    // The second message counts 5 sellable units out of 7 products, after the ones without a price
    // were dropped.
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"Buscando catalogo...", "7 produtos | 5 SKUs..."}));
    EXPECT_TRUE(sim.server().requests_matching("/rest/V1/(inventory|stockItems)/.*").empty())
        << "lists that carry the stock record need no stock read";
}

namespace {

// The decoded name of the query parameter that holds the comma-separated SKUs of one batch.
constexpr const char *SKU_FILTER = "searchCriteria[filter_groups][0][filters][0][value]";

// A simple product as lists from 2.3 on give it: no stock record.
Json listed(std::int64_t id, const std::string &sku) {
    // The extension attributes are present but hold no stock record, which is what makes the
    // connector go to the stock endpoints.
    return {{"id", id},
            {"sku", sku},
            {"name", "Produto " + std::to_string(id)},
            {"type_id", "simple"},
            {"price", 19.9},
            {"custom_attributes", Json::array()},
            {"extension_attributes", {{"website_ids", {1}}}}};
}

Json legacy_stock(bool managed, double qty, bool in_stock) {
    return {{"qty", qty}, {"is_in_stock", in_stock}, {"manage_stock", managed}};
}

// In Magento's source items status 1 means in stock and 0 out of stock; the quantity of a source
// marked 0 is not counted, even when it is positive.
Json source(const std::string &sku, const std::string &code, double qty, int status) {
    return {{"sku", sku}, {"source_code", code}, {"quantity", qty}, {"status", status}};
}

} // namespace

// A store from 2.3 on with 3,000 SKUs: their stock comes from the multi-source inventory, 100
// SKUs a request, one request at a time; the SKUs in no source from their own stock item, and
// so the SKUs of a batch that fails after all its attempts; what still cannot be read is
// unread: marked, counted in the coverage, 0 and never unlimited.
TEST_F(MagentoFixture, StockOfThreeThousandSkusComesFromTheStockEndpoints) {
    std::vector<Json> products, sources;
    store_testing::StoreStock expected;
    for (int i = 1; i <= 3000; ++i) {
        const std::string sku = "SKU-" + std::to_string(i), id = std::to_string(i);
        products.push_back(listed(i, sku));
        // Checked before the multiples of 7, so SKU-70 is unmanaged. These are 300 SKUs: multiples
        // of 20 are in stock and count as unlimited, the others, such as SKU-10, count as 0.
        if (i % 10 == 0) { // stock not managed: in no source
            sim.set_stock_item(sku, legacy_stock(false, 0, i % 20 == 0));
            expected[id] = store_testing::unmanaged(i % 20 == 0);
        } else if (i % 7 == 0) { // two warehouses, one marked out of stock
            sources.push_back(source(sku, "default", 5, 1));
            sources.push_back(source(sku, "cd-recife", 3, 0));
            sim.set_stock_item(sku, legacy_stock(true, 5, true));
            // 5 and not 8: the three units in the second warehouse belong to a source marked out
            // of stock. This also shows that several rows for one SKU are combined.
            expected[id] = store_testing::counted(5);
        } else {
            // Quantities run from 0 to 12, and a SKU at 0 has its source marked out of stock as
            // well. The stock item gets the same numbers, so the expected value holds whichever
            // endpoint answers.
            sources.push_back(source(sku, "default", i % 13 + 0.0, i % 13 > 0 ? 1 : 0));
            sim.set_stock_item(sku, legacy_stock(true, i % 13, i % 13 > 0));
            expected[id] = store_testing::counted(i % 13);
        }
    }
    sim.set_products(products);
    sim.set_source_items(sources);
    // one SKU the store cannot serve in each of batches 101-200 and 2901-3000; none of
    // batch 1001-1100 (as when the store goes down while it is read)
    std::set<std::string> unreadable = {"SKU-150", "SKU-2950"};
    for (int i = 1001; i <= 1100; ++i)
        unreadable.insert("SKU-" + std::to_string(i));
    // 102 SKUs in all. One such SKU makes its whole batch fail, so batches 101-200, 1001-1100 and
    // 2901-3000 cannot be read as batches.
    sim.set_unreadable_stock(unreadable);
    auto conn = connector();
    auto stock = go([&] { return conn.fetch_stock(progress.cb()); });

    ASSERT_EQ(stock.size(), 3000u);
    std::int64_t unread = 0;
    for (const auto &u : stock) {
        const int i = std::stoi(u.sku_id);
        // Repeats the list above as a condition: a readable neighbour of SKU-150 must not be
        // marked, even though their common batch failed.
        const bool lost = i == 150 || i == 2950 || (i >= 1001 && i <= 1100);
        EXPECT_EQ(u.stock_unread, lost) << u.sku_id;
        if (lost) {
            ++unread;
            EXPECT_EQ(u.quantity, 0) << u.sku_id;
            EXPECT_FALSE(u.unlimited) << u.sku_id;
        } else {
            // Unread units skip this comparison, because the expected table still holds the values
            // that the store could not give.
            EXPECT_EQ((store_testing::UnitStock{u.quantity, u.unlimited}), expected.at(u.sku_id))
                << u.sku_id;
        }
    }
    EXPECT_EQ(unread, 102);
    EXPECT_EQ(conn.coverage().falhas_estoque, 102);

    // Keyed by the SKU list of the request. Counting page 1 alone keeps the further pages of a
    // batch from looking like repeated attempts.
    std::map<std::string, int> reads_per_batch;
    for (const auto &r : sim.server().requests_matching("/rest/V1/inventory/source-items"))
        if (r.param("searchCriteria[currentPage]") == "1")
            ++reads_per_batch[r.param(SKU_FILTER).value_or("")];
    ASSERT_EQ(reads_per_batch.size(), 30u) << "100 SKUs a batch";
    std::string first;
    for (int i = 1; i <= 100; ++i)
        first += (i > 1 ? "," : "") + std::string("SKU-") + std::to_string(i);
    EXPECT_EQ(reads_per_batch.at(first), 1);
    for (int from : {101, 1001, 2901}) {
        std::string batch = "SKU-" + std::to_string(from);
        for (int i = from + 1; i < from + 100; ++i)
            batch += ",SKU-" + std::to_string(i);
        // A failing batch is sent the full number of attempts before the connector falls back to
        // reading its SKUs one by one.
        EXPECT_EQ(reads_per_batch.at(batch), Session::ITEM_ATTEMPTS)
            << "a batch that always fails is tried as often as one item is";
    }
    // Read alone from their stock items: the 270 unmanaged SKUs (in no source) outside the
    // failed batches; the 200 SKUs of the batches with one bad SKU, the bad ones 6 times; the
    // first 3 SKUs of the batch the store cannot serve at all, 6 times each, then no more.
    EXPECT_EQ(sim.server().requests_matching("/rest/V1/stockItems/.*").size(),
              270u + 200u + 2 * 5u + 3 * 6u);
    // Eight reads used up all their attempts: three batches, the two single bad SKUs and three
    // SKUs of the batch that is wholly unreadable. Six attempts have five waits between them,
    // doubling from 1 to 16 seconds, 31 in all, so the total is 8 x 31 = 248 seconds.
    EXPECT_DOUBLE_EQ(sleeper->total(), (3 + 2 + 3) * (1 + 2 + 4 + 8 + 16));
    EXPECT_EQ(sim.server().max_concurrent(), 1) << "one request at a time";
    EXPECT_TRUE(progress.has("3000 SKUs | Buscando estoque..."));
    EXPECT_TRUE(progress.has("Estoque: 90/3000 SKUs..."))
        << "after the first batch; its 10 SKUs in no source are read later";
    // Unread SKUs count towards the 3000 that are done, so the progress ends at its total, and the
    // message states separately how many could not be read.
    EXPECT_EQ(progress.messages().back(),
              "Estoque: 3000/3000 SKUs \u2014 102 sem leitura de estoque (marcados na planilha)");
}

// Without the multi-source inventory (its path answers 404) each SKU is read from its legacy
// stock item, with the same rule as the lists' stock record; a SKU the store has no stock item
// for, or a unit without a SKU, is unread. A SKU holding a comma, which an "in" filter cannot
// carry, is read on its own.
TEST(MagentoStock, WithoutMultiSourceEachSkuIsReadFromItsStockItem) {
    // Builds its own simulator because the fixture's options leave the multi-source inventory on.
    MagentoSimulator sim(
        MagentoSimulatorOptions{.product_count = 0, .order_count = 0, .multi_source = false});
    sim.start();
    Json configurable = listed(5, "CAM/AZUL");
    configurable["type_id"] = "configurable";
    // Covers each way a unit can reach its stock item: plain SKUs, one with no stock item in the
    // store, one holding a comma, the child of a configurable product, and one with an empty SKU
    // that cannot be asked for.
    sim.set_products({listed(1, "BONE"), listed(2, "MEIA"), listed(3, "SEM-ESTOQUE"),
                      listed(4, "KIT,2"), configurable, listed(6, "")});
    sim.set_children("CAM/AZUL", {listed(51, "CAM/AZUL-P")});
    sim.set_stock_item("BONE", legacy_stock(true, 4.0, true));
    sim.set_stock_item("MEIA", legacy_stock(false, 0, true));
    sim.set_stock_item("KIT,2", legacy_stock(true, 2, true));
    sim.set_stock_item("CAM/AZUL-P", legacy_stock(false, 0, false));
    MagentoConnector conn({.base_url = sim.base_url(), .access_token = "mag_simulado"});
    auto sleeper = std::make_shared<net::FakeSleeper>();
    const auto stock = store_testing::run([&] { return conn.fetch_stock({}); }, sleeper);

    // Keyed by unit id so that the comparison does not depend on the order in which the units were
    // read.
    std::map<std::string, std::tuple<std::int64_t, bool, bool>> got;
    for (const auto &u : stock)
        got[u.sku_id] = {u.quantity, u.unlimited, u.stock_unread};
    using T = std::tuple<std::int64_t, bool, bool>;
    // Unit 2 is unmanaged and in stock, so unlimited; unit 51 is unmanaged but out of stock, so a
    // known 0. Units 3 and 6 also show 0, but marked as unread, so that the two kinds of zero stay
    // distinct.
    EXPECT_EQ(got, (std::map<std::string, T>{{"1", T{4, false, false}},
                                             {"2", T{UNLIMITED_QTY, true, false}},
                                             {"3", T{0, false, true}},
                                             {"4", T{2, false, false}},
                                             {"51", T{0, false, false}},
                                             {"6", T{0, false, true}}}));
    // Unit 3, whose stock item the store lacks, and unit 6, which has no SKU.
    EXPECT_EQ(conn.coverage().falhas_estoque, 2);
    EXPECT_EQ(sim.server().requests_matching("/rest/V1/inventory/source-items").size(), 1u)
        << "one 404 says the store has none";
    const auto items = sim.server().requests_matching("/rest/V1/stockItems/.*");
    // Four simple products with a SKU and one child. The configurable product has no stock of its
    // own to read, and the empty SKU sends no request.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[4].path, "/rest/V1/stockItems/CAM/AZUL-P") << "sent as CAM%2FAZUL-P";
    EXPECT_TRUE(sleeper->waits().empty()) << "a 404 is not retried";
}

TEST_F(MagentoFixture, WrongTokenEndsWithTheRefusalAndThrottlingIsWaitedOut) {
    auto bad = connector("expirado");
    store_testing::expect_failure<CredenciaisRecusadasError>(
        [&] { return bad.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper,
        "O Magento recusou o token de acesso (HTTP 401): ele pode estar invalido ou expirado. "
        "Confira as credenciais do cliente em Clientes e tente de novo.");
    // A 401 is final: repeating the request with the same token could not change the answer.
    EXPECT_EQ(sim.server().request_count(), 1);

    sim.set_orders(orders_1_to(3));
    // Two throttled answers in a row, the first with a date as its Retry-After and the second with
    // seconds; the third attempt gets the store's real list.
    sim.server().script("GET", "/rest/V1/orders",
                        {FakeResponse::too_many_requests("Wed, 21 Oct 2026 07:28:00 GMT"),
                         FakeResponse::too_many_requests("5")});
    auto conn = connector();
    EXPECT_EQ(
        go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); }).size(),
        3u);
    // The sleeper is shared with the refusal above, so this total also shows that the refusal
    // waited for nothing.
    EXPECT_DOUBLE_EQ(sleeper->total(), 1 + 5) << "a date leaves the delay; 5 s beat the delay of 2";
    EXPECT_TRUE(
        progress.has("Limite de requisicoes (pedidos) \u2014 aguardando 5s e tentando de novo..."));
}

TEST_F(MagentoFixture, ConnectionTestMessages) {
    auto conn = connector();
    auto bad = connector("x");
    // The shared helper drives a connector with a good token and one with a bad one, then scripts
    // each status listed here. Statuses with a known cause get their own advice, while 502 stands
    // for the rest and is reported by number.
    store_testing::expect_connection_messages(
        sim.server(), conn, bad, sleeper,
        {sim.base_url(),
         credenciais_recusadas("magento", 401),
         ".*/storeConfigs",
         {
             {403, credenciais_recusadas("magento", 403)},
             {404, "URL da loja nao encontrada (verifique base_url)."},
             {502, "Resposta inesperada do Magento (HTTP 502)."},
         }});
    EXPECT_EQ(sim.server().requests()[0].path, "/rest/V1/store/storeConfigs");
}

TEST(MagentoSeededStore, FullReadMatchesTheStore) {
    // Uses the simulator's default store instead of hand-made data, so the expected values below
    // are worked out from that store itself and not written as constants.
    MagentoSimulator sim;
    sim.start();
    store_testing::StoreOrders orders;
    for (const auto &o : sim.orders()) {
        // Counts the sellable lines of the order: a configurable line and its child give 1, as in
        // the details the connector returns.
        std::size_t lines = 0; // a configurable line only names what its child line sells
        for (const auto &line : o["items"])
            lines += line["product_type"] != "configurable";
        orders[json_text(o["entity_id"])] = {to_cents(json_number(o["grand_total"])), lines};
    }
    // From 2.3 on the lists carry no stock record: the truth is each SKU's stock item, which
    // the connector reaches through the source items (managed units) or the stock item itself.
    store_testing::StoreStock stock;
    auto add = [&](const Json &unit) {
        EXPECT_FALSE(unit["extension_attributes"].contains("stock_item")) << unit["sku"];
        // `value()` throws when the store has no stock item for the SKU, so a gap in the simulated
        // data ends the test instead of giving a wrong expectation.
        const Json s = sim.stock_item(unit["sku"]).value();
        stock[json_text(unit["id"])] = s["manage_stock"].get<bool>()
                                           ? store_testing::counted(json_whole(s["qty"]))
                                           : store_testing::unmanaged(s["is_in_stock"].get<bool>());
    };
    for (const auto &p : sim.products()) {
        // A configurable product is not sold as itself, so its children enter the table in its
        // place.
        if (p["type_id"] != "configurable")
            add(p);
        else
            for (const auto &child : sim.children(p["sku"]))
                add(child);
    }
    // With an empty store the comparison would pass without having compared anything.
    ASSERT_GT(orders.size(), 0u);
    ASSERT_GT(stock.size(), 0u);
    MagentoConnector conn({.base_url = sim.base_url(), .access_token = "mag_simulado"});
    store_testing::expect_full_read(conn, sim.server(), orders, stock);
}

// Shopify and Magento send their access token in a header: plain http to a host other than this
// machine is refused before any request, as WooCommerce does; loopback stays allowed.
TEST(PlainHttpAddress, ShopifyAndMagentoRefuseItBeforeAnyRequest) {
    MagentoConnector magento({.base_url = "http://loja.exemplo.com.br", .access_token = "t"});
    ShopifyConnector shopify({.shop_domain = "http://loja.exemplo.com.br", .access_token = "t"});
    struct Case {
        // Both connectors are reached through their common base class, since the rule is applied
        // the same way whichever platform it is.
        RestConnector *conn;
        std::string_view message;
    };
    const Case cases[] = {{&magento, MAGENTO_HTTP_RECUSADO}, {&shopify, SHOPIFY_HTTP_RECUSADO}};
    auto sleeper = std::make_shared<net::FakeSleeper>();
    for (const Case &c : cases) {
        RestConnector *conn = c.conn;
        SCOPED_TRACE(std::string(conn->platform()));
        try {
            run([&] { return conn->fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper);
            // Reached if the read went through, which would mean that the token had been sent in
            // clear.
            ADD_FAILURE() << "plain http must be refused";
        } catch (const ValidationError &e) {
            EXPECT_EQ(e.mensagem(), std::string(c.message));
        }
        // The refusal must not depend on which operation comes first, so the stock read is tried
        // on its own.
        EXPECT_THROW(run([&] { return conn->fetch_stock({}); }, sleeper), ValidationError);
        // The connection test gives the same text as a result instead of throwing, so that a user
        // can be shown it.
        auto test = run([&] { return conn->test_connection({}); }, sleeper);
        EXPECT_FALSE(test.ok);
        EXPECT_EQ(test.message, std::string(c.message));
    }
    EXPECT_TRUE(sleeper->waits().empty()) << "nothing was tried";
    // Loopback traffic stays on the machine, so plain http is accepted for it by number and by
    // name. The bare Shopify host between the two is served over https and needs no refusal.
    EXPECT_FALSE(MagentoConnector({.base_url = "http://127.0.0.1:8080"}).address_refusal());
    EXPECT_FALSE(ShopifyConnector({.shop_domain = "loja.myshopify.com"}).address_refusal());
    EXPECT_FALSE(ShopifyConnector({.shop_domain = "http://localhost:9000"}).address_refusal());
}

// A store address that does not resolve is not retried by the REST connectors either: the one
// retry loop ends at once naming the host.
TEST(UnresolvedHost, RestConnectorEndsAtOnceNamingTheHost) {
    // The .invalid ending is reserved for names that do not exist, so the lookup fails on any
    // network and the test needs no server.
    MagentoConnector conn({.base_url = "https://loja-inexistente.invalid", .access_token = "t"});
    auto sleeper = std::make_shared<net::FakeSleeper>();
    try {
        run([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper);
        ADD_FAILURE() << "a host that does not resolve must fail";
    } catch (const net::HostNotResolvedError &e) {
        // The bare host name, without the scheme, so that the message can point at what was typed
        // wrongly.
        EXPECT_EQ(e.host(), "loja-inexistente.invalid");
    }
    // No wait means no second attempt: a name that does not resolve is treated as a wrong address,
    // not as a passing failure worth the usual doubling delays.
    EXPECT_TRUE(sleeper->waits().empty());
}
