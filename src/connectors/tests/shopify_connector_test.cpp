/*
 * Checks the Shopify connector against an in-process simulator of the store, covering address and
 * Link header parsing, paging, normalisation, stock, retries, cancellation and coverage counts. A
 * typical test loads JSON into the simulator, runs one connector call through the fixture and
 * compares both the normalised result and the requests the simulator recorded. Progress captures
 * the messages and can raise a stop, while the sleeper records back-off waits. Script and data
 * must be in place before the call, and a connector remembers the orders it has read, so reusing
 * one or making a new one changes which requests appear.
 */
#include "common/credential_rules.h"
#include "common/rounding.h"
#include "connectors/adapter.h"
#include "connectors/shopify_connector.h"
#include "connectors/tests/store_testing.h"
#include "fakes/shopify_simulator.h"
#include "model/json_fields.h"
#include "net/http_utils.h"
#include "net/time.h"

#include <gtest/gtest.h>
#include <regex>

using namespace morvelta;
using namespace morvelta::connectors;
using morvelta::connectors::store_testing::Progress;
using morvelta::connectors::store_testing::run;
using morvelta::fakes::ShopifySimulator;
using morvelta::simulador::FakeResponse;

namespace {

// Builds a paid, unfulfilled order whose figures agree with each other: two units at 49.90 make
// the total of 99.80, and the customer id is 900 plus the order id, so order 1 belongs to customer
// 901. The creation time is 15:00 UTC on 10 March 2024, inside the March period the tests ask for.
Json order(std::int64_t id, Json extra = Json::object()) {
    Json o = {{"id", id},
              {"created_at", "2024-03-10T12:00:00-03:00"},
              {"email", "cliente" + std::to_string(id) + "@exemplo.com.br"},
              {"total_price", "99.80"},
              {"payment_gateway_names", Json::array({"shopify_payments", "Pix"})},
              {"financial_status", "paid"},
              {"fulfillment_status", nullptr},
              {"cancelled_at", nullptr},
              {"cancel_reason", nullptr},
              {"customer", {{"id", 900 + id}, {"first_name", "Ana"}, {"last_name", "Souza"}}},
              {"line_items", Json::array({{{"name", "Camiseta - M / Azul"},
                                           {"title", "Camiseta"},
                                           {"sku", "CAM-M-AZ"},
                                           {"variant_id", 4501},
                                           {"product_id", 8101},
                                           {"quantity", 2},
                                           {"price", "49.90"},
                                           {"variant_title", "M / Azul"}}})}};
    // Each extra key replaces the whole top-level value and nothing is merged below it. A test
    // that changes one customer field therefore has to pass the full customer object, or the
    // default id and names are lost.
    for (auto &[k, v] : extra.items())
        o[k] = v;
    return o;
}

// Starts from a store without products or orders, so the sizes and request counts a test expects
// come from its own data alone.
struct ShopifyFixture : store_testing::StoreFixture<ShopifySimulator> {
    ShopifyFixture()
        : StoreFixture(fakes::ShopifySimulatorOptions{.product_count = 0, .order_count = 0}) {}

    // The default token is the one the simulator accepts; another value such as "errado" gets HTTP
    // 401. Each call makes a new connector with no orders remembered from an earlier read.
    ShopifyConnector connector(std::string token = "shpat_simulado") {
        return ShopifyConnector(
            {.shop_domain = sim.shop_domain(), .access_token = std::move(token)});
    }
};

} // namespace

TEST(ShopifyLink, NextPartOfTheHeader) {
    // A missing next part gives nullopt, which is how paging learns that it has reached the last
    // page. The first case puts the previous part ahead of the next one, so taking the first
    // address in the header would send the reader backwards. The last case has spaces around the
    // address and the parameters.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(<https://s/admin/api/2025-01/orders.json?limit=250&page_info=p1>; rel="previous", )"
         R"(<https://s/admin/api/2025-01/orders.json?limit=250&page_info=n2>; rel="next")",
         "https://s/admin/api/2025-01/orders.json?limit=250&page_info=n2"},
        {R"(<https://s/x.json?page_info=n1>; rel="next")", "https://s/x.json?page_info=n1"},
        {R"(<https://s/x.json?page_info=p1>; rel="previous")", std::nullopt},
        {"", std::nullopt},
        {R"(  <https://s/x.json?page_info=n1> ; rel="next" )", "https://s/x.json?page_info=n1"},
    };
    for (const auto &[header, want] : cases)
        EXPECT_EQ(_parse_link_header(header), want) << header;
}

TEST(ShopifyAddress, BareHostGetsHttpsAndSchemesAreKept) {
    // Outer spaces and a trailing slash are dropped before the API path is added, otherwise the
    // root would hold a double slash. An explicit http scheme survives, which lets a connector
    // talk to a server on the local machine.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"loja.myshopify.com", "https://loja.myshopify.com/admin/api/2025-01"},
        {"https://loja.myshopify.com/", "https://loja.myshopify.com/admin/api/2025-01"},
        {" https://loja.myshopify.com ", "https://loja.myshopify.com/admin/api/2025-01"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/admin/api/2025-01"},
    };
    for (const auto &[domain, root] : cases)
        EXPECT_EQ(ShopifyConnector({.shop_domain = domain}).api_root(), root) << domain;
    // The third constructor argument replaces the API version in the path; without it the root
    // ends in 2025-01.
    EXPECT_EQ(ShopifyConnector({.shop_domain = "x.myshopify.com"}, 30, "2024-10").api_root(),
              "https://x.myshopify.com/admin/api/2024-10");
}

TEST_F(ShopifyFixture, OrdersFollowTheCursorThroughPagesWithPreviousAndNextParts) {
    std::vector<Json> orders;
    // At 250 orders a page, 520 orders make pages of 250, 250 and 20. Three is the smallest number
    // of pages that gives a middle one, whose Link header has both directions.
    for (int i = 1; i <= 520; ++i)
        orders.push_back(order(i));
    sim.set_orders(orders);
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });

    ASSERT_EQ(got.size(), 520u);
    EXPECT_EQ(got.front().order_id, "1");
    EXPECT_EQ(got.back().order_id, "520");
    const auto reqs = sim.server().requests_matching(".*/orders\\.json");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/admin/api/2025-01/orders.json");
    // The two dates become the first and last second of their days in UTC, which keeps the whole
    // of 31 March in the period. The query is compared as one string, so the order of the
    // parameters and the unescaped colons count too.
    EXPECT_EQ(reqs[0].query, "status=any&limit=250&created_at_min=2024-03-01T00:00:00-00:00"
                             "&created_at_max=2024-03-31T23:59:59-00:00");
    EXPECT_EQ(reqs[0].header("X-Shopify-Access-Token"), "shpat_simulado");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    // the later pages are the next addresses, sent unchanged (the store refuses any filter
    // beside the cursor); the middle page's Link held a previous and a next part
    EXPECT_TRUE(reqs[1].param("page_info").has_value());
    EXPECT_FALSE(reqs[1].param("status").has_value());
    EXPECT_TRUE(reqs[2].param("page_info").has_value());
    // One message follows each page with the running total, hence 250, 500 and then 520.
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"250 pedidos extraidos...", "500 pedidos extraidos...",
                                        "520 pedidos extraidos..."}));
    // Order messages come without a progress fraction.
    for (const auto &[m, p] : progress.calls)
        EXPECT_FALSE(p.has_value());
}

TEST_F(ShopifyFixture, OrdersPeriodIsTakenInUtc) {
    // The orders sit on the edges of the period. Order 1 falls on its last second and is kept,
    // order 2 comes one second later and is left out, and order 3 is kept although its local date
    // is still 29 February.
    sim.set_orders({order(1, {{"created_at", "2024-03-31T20:59:59-03:00"}}),   // 23:59:59 UTC
                    order(2, {{"created_at", "2024-03-31T21:00:00-03:00"}}),   // next day in UTC
                    order(3, {{"created_at", "2024-02-29T21:00:00-03:00"}})}); // 1 March UTC
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].order_id, "1");
    EXPECT_EQ(got[1].order_id, "3");
}

TEST_F(ShopifyFixture, OrdersAndDetailsNormalised) {
    // Each order bends one part of the default: 1 is fulfilled, 2 to 4 are cancelled for different
    // reasons, 5 is voided without being cancelled, and 6 to 8 have null, empty or absent fields
    // that must become empty text or zero instead of an error.
    sim.set_orders({
        order(1, {{"fulfillment_status", "fulfilled"}}),
        order(2, {{"cancelled_at", "2024-03-11T10:00:00-03:00"}, {"cancel_reason", "customer"}}),
        order(3, {{"cancelled_at", "2024-03-11T10:00:00-03:00"},
                  {"cancel_reason", "fraud"},
                  {"financial_status", "voided"}}),
        order(4, {{"cancelled_at", "2024-03-11T10:00:00-03:00"}, {"cancel_reason", nullptr}}),
        order(5, {{"financial_status", "voided"}}),
        order(6, {{"financial_status", "pending"},
                  {"customer", nullptr},
                  {"email", nullptr},
                  {"contact_email", "guest@exemplo.com.br"},
                  {"payment_gateway_names", Json::array()}}),
        order(7, {{"financial_status", "partially_paid"},
                  {"total_price", nullptr},
                  {"line_items", Json::array({{{"title", "Brinde"},
                                               {"quantity", nullptr},
                                               {"price", ""},
                                               {"variant_id", nullptr}}})}}),
        order(8, {{"financial_status", nullptr},
                  {"email", ""},
                  {"contact_email", nullptr},
                  {"customer",
                   {{"id", 77},
                    {"first_name", "Joao"},
                    {"last_name", nullptr},
                    {"email", "joao@exemplo.com.br"}}}}),
    });
    auto conn = connector();
    auto orders = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
    // Taken between the two calls on the same connector. An unchanged count afterwards proves that
    // the details were built from the orders fetch_orders had kept, with no request of their own.
    const long before = sim.server().request_count();
    std::vector<std::string> ids;
    for (const auto &o : orders)
        ids.push_back(o.order_id);
    auto details = go([&] { return conn.fetch_order_details(ids, progress.cb()); });
    EXPECT_EQ(sim.server().request_count(), before) << "details come from the orders just read";
    EXPECT_TRUE(progress.calls.empty());

    ASSERT_EQ(orders.size(), 8u);
    // A cancellation date decides first: orders 2 and 4 are still marked paid, yet come out as
    // canceled. After that a fulfilled order is invoiced and a pending one waits for payment.
    // Orders 5, 7 and 8 (voided, partly paid, no financial status) all end up as handling.
    const std::vector<std::string> statuses = {"invoiced", "canceled", "canceled",
                                               "canceled", "handling", "payment-pending",
                                               "handling", "handling"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(orders[i].status, statuses[i]) << i;
    EXPECT_EQ(orders[0].customer_name, "Ana Souza");
    // Counts units and not lines: the single line has a quantity of 2.
    EXPECT_EQ(orders[0].total_items, 2);
    // Order totals are whole cents, so "99.80" becomes 9980, whereas the unit price of an item
    // further down stays a decimal amount of 49.9.
    EXPECT_EQ(orders[0].total_value, 9980);
    EXPECT_EQ(orders[0].payment_names, "shopify_payments, Pix");
    EXPECT_EQ(orders[0].created_at, "2024-03-10T12:00:00-03:00");
    EXPECT_EQ(orders[5].customer_name, "");
    EXPECT_EQ(orders[5].payment_names, "");
    // A null quantity and a null total both read as 0.
    EXPECT_EQ(orders[6].total_items, 0);
    EXPECT_EQ(orders[6].total_value, 0);
    // With a null last name the first name stands alone, with no trailing space.
    EXPECT_EQ(orders[7].customer_name, "Joao");

    ASSERT_EQ(details.size(), 8u);
    const auto &paid = *details.find("1");
    EXPECT_EQ(paid.customer_id, "901");
    EXPECT_EQ(paid.email, "cliente1@exemplo.com.br");
    EXPECT_TRUE(paid.payment_authorized);
    EXPECT_TRUE(paid.payment_captured);
    EXPECT_FALSE(paid.is_lost);
    EXPECT_EQ(paid.loss_reason, "");
    ASSERT_EQ(paid.items.size(), 1u);
    EXPECT_EQ(paid.items[0].name, "Camiseta - M / Azul");
    // The reference is the merchant's sku text, while sku_id is the numeric variant id turned into
    // text. Mixing them up would break the match with stock rows, whose sku_id is also the variant
    // id.
    EXPECT_EQ(paid.items[0].ref, "CAM-M-AZ");
    EXPECT_EQ(paid.items[0].sku_id, "4501");
    EXPECT_EQ(paid.items[0].product_id, "8101");
    EXPECT_EQ(paid.items[0].quantity, 2);
    EXPECT_DOUBLE_EQ(paid.items[0].unit_price, 49.9);
    EXPECT_EQ(paid.items[0].variation, "M / Azul");
    // The joined text is empty just when each of its parts is empty, so one check covers three
    // fields.
    EXPECT_EQ(paid.utm_source + paid.utm_medium + paid.utm_campaign, "");
    EXPECT_EQ(paid.antifraud_status + paid.antifraud_score + paid.antifraud_provider, "");

    const auto &by_customer = *details.find("2");
    EXPECT_TRUE(by_customer.is_lost);
    // The platform's cancel_reason becomes a Portuguese text for the reader. Of the reasons used
    // here, "fraud" also sets the fraud fields and "customer" does not.
    EXPECT_EQ(by_customer.loss_reason, "Cancelado pelo cliente");
    EXPECT_FALSE(by_customer.is_fraud);

    const auto &fraud = *details.find("3");
    EXPECT_EQ(fraud.loss_reason, "Suspeita de fraude");
    EXPECT_TRUE(fraud.is_fraud);
    EXPECT_EQ(fraud.fraud_signals_count, 1);
    EXPECT_EQ(fraud.fraud_type, "Pedido cancelado por suspeita de fraude");

    // Order 4 has a cancellation date but a null reason, so it is still lost and gets the general
    // text.
    EXPECT_EQ(details.find("4")->loss_reason, "Pedido cancelado");

    const auto &voided = *details.find("5");
    EXPECT_FALSE(voided.payment_authorized);
    EXPECT_FALSE(voided.payment_captured);
    // A voided payment clears both payment flags, but the loss follows the cancellation date,
    // which order 5 lacks.
    EXPECT_FALSE(voided.is_lost);

    const auto &guest = *details.find("6");
    EXPECT_EQ(guest.customer_id, "");
    // The address is looked up in the order's email, then contact_email, then the customer's own
    // email. Order 6 stops at the second step; order 8 reaches the third because its empty email
    // counts as missing and its contact_email is null.
    EXPECT_EQ(guest.email, "guest@exemplo.com.br");
    EXPECT_FALSE(guest.payment_authorized);

    const auto &partial = *details.find("7");
    // A partial payment counts as both authorised and captured.
    EXPECT_TRUE(partial.payment_authorized);
    EXPECT_TRUE(partial.payment_captured);
    ASSERT_EQ(partial.items.size(), 1u);
    // This item has no "name" key, so the title takes its place; order 1 has both and keeps the
    // longer name with the variant in it.
    EXPECT_EQ(partial.items[0].name, "Brinde");
    EXPECT_EQ(partial.items[0].quantity, 0);
    EXPECT_EQ(partial.items[0].sku_id, "");
    EXPECT_EQ(partial.items[0].variation, "");

    const auto &no_status = *details.find("8");
    // A missing financial status is not taken as payment, even though the order's own status is
    // handling.
    EXPECT_FALSE(no_status.payment_authorized);
    EXPECT_EQ(no_status.email, "joao@exemplo.com.br");
    EXPECT_EQ(no_status.customer_id, "77");
}

TEST_F(ShopifyFixture, DetailsOfUncachedIdsAreReadInChunksOfFifty) {
    std::vector<Json> orders;
    std::vector<std::string> ids;
    for (int i = 1; i <= 120; ++i) {
        orders.push_back(order(i));
        ids.push_back(std::to_string(i));
    }
    sim.set_orders(orders);
    // Brings the list to 121 ids, which splits into chunks of 50, 50 and 21.
    ids.push_back("99999"); // not in the store
    // No fetch_orders call comes before the details here, so nothing is remembered and each id has
    // to be requested.
    auto conn = connector();
    auto details = go([&] { return conn.fetch_order_details(ids, progress.cb()); });

    ASSERT_EQ(details.size(), 120u);
    EXPECT_EQ(details.begin()->first, "1");
    EXPECT_FALSE(details.contains("99999"));
    EXPECT_EQ(conn.coverage().falhas_detalhes, 1) << "the order the store did not answer";
    const auto reqs = sim.server().requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("limit"), "50");
    EXPECT_EQ(reqs[0].param("status"), "any");
    EXPECT_EQ(reqs[0].param("ids")->substr(0, 5), "1,2,3");
    // The limit is the size of the chunk, so the last request asks for 21 and not 50.
    EXPECT_EQ(reqs[2].param("limit"), "21");
    // Progress counts the ids asked for, not the orders found: the last message reaches 121
    // although 120 details came back.
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"Detalhes: 50/121 pedidos...",
                                                             "Detalhes: 100/121 pedidos...",
                                                             "Detalhes: 121/121 pedidos..."}));
}

TEST_F(ShopifyFixture, StockSumsLocationsAndMarksUntrackedUnlimited) {
    // The inventory item id is 7000 plus the variant id, which is what ties a variant to the
    // levels below: variant 11 has item 7011. A null "tracked" means the store does not manage the
    // stock of that variant.
    auto variant = [](std::int64_t id, std::string price, Json tracked,
                      Json extra = Json::object()) {
        Json v = {{"id", id},
                  {"sku", "SKU-" + std::to_string(id)},
                  {"title", "P / Preto"},
                  {"price", price},
                  {"compare_at_price", nullptr},
                  {"inventory_item_id", 7000 + id},
                  {"inventory_management", tracked}};
        for (auto &[k, x] : extra.items())
            v[k] = x;
        return v;
    };
    std::vector<Json> products = {
        {{"id", 1},
         {"title", "Camiseta"},
         {"product_type", "Camisetas"},
         {"handle", "camiseta"},
         {"variants", Json::array({variant(11, "49.90", "shopify", {{"compare_at_price", "69.90"}}),
                                   variant(12, "49.90", nullptr),       // untracked
                                   variant(13, "0.00", "shopify"),      // a gift: dropped
                                   variant(14, "49.90", "shopify")})}}, // no levels: 0
        {{"id", 2},
         {"title", "Bone"},
         {"product_type", nullptr},
         {"variants",
          Json::array({variant(21, "29.999", "shopify", {{"sku", nullptr}, {"title", nullptr}})})}},
    };
    // many products, so the inventory ids need two requests of at most 50
    for (int i = 0; i < 60; ++i)
        products.push_back({{"id", 100 + i},
                            {"title", "Meia " + std::to_string(i)},
                            {"handle", "meia-" + std::to_string(i)},
                            {"variants", Json::array({variant(1000 + i, "9.90", "shopify")})}});
    sim.set_products(products);
    // Item 7011 has two locations, one with a null amount that adds nothing, so its sum is 5. Item
    // 7014 has no row at all and must come out as 0, not disappear.
    std::vector<Json> levels = {
        {{"inventory_item_id", 7011}, {"location_id", 1}, {"available", 5}},
        {{"inventory_item_id", 7011}, {"location_id", 2}, {"available", nullptr}},
        {{"inventory_item_id", 7012}, {"location_id", 1}, {"available", 40}},
        {{"inventory_item_id", 7021}, {"location_id", 1}, {"available", -3}},
    };
    // Item 8000 + i belongs to variant 1000 + i and holds i units, so a wrong pairing of levels
    // and variants shows up in the quantity.
    for (int i = 0; i < 60; ++i)
        levels.push_back({{"inventory_item_id", 8000 + i}, {"location_id", 1}, {"available", i}});
    sim.set_inventory_levels(levels);
    auto conn = connector();
    auto stock = go([&] { return conn.fetch_stock(progress.cb()); });

    // Of the five variants in the first two products, number 13 is dropped for its zero price,
    // leaving 4 ahead of the 60 socks.
    ASSERT_EQ(stock.size(), 4u + 60u);
    EXPECT_EQ(stock[0].sku_id, "11");
    EXPECT_EQ(stock[0].name, "Camiseta");
    EXPECT_EQ(stock[0].reference, "SKU-11");
    EXPECT_EQ(stock[0].category, "Camisetas");
    EXPECT_EQ(stock[0].variation, "P / Preto");
    EXPECT_EQ(stock[0].url, "/products/camiseta");
    EXPECT_DOUBLE_EQ(stock[0].price, 49.9);
    // Comes from compare_at_price, the amount before the discount, while price holds what is
    // charged now.
    EXPECT_DOUBLE_EQ(stock[0].price_from, 69.9);
    EXPECT_EQ(stock[0].quantity, 5);
    EXPECT_FALSE(stock[0].unlimited);
    EXPECT_FALSE(stock[0].ean.has_value());
    EXPECT_FALSE(stock[0].kit_unverified);
    EXPECT_EQ(stock[1].sku_id, "12");
    EXPECT_EQ(stock[1].quantity, UNLIMITED_QTY) << "untracked, though its location holds 40";
    EXPECT_TRUE(stock[1].unlimited);
    EXPECT_EQ(stock[2].sku_id, "14");
    EXPECT_EQ(stock[2].quantity, 0);
    EXPECT_EQ(stock[3].sku_id, "21");
    EXPECT_EQ(stock[3].url, "") << "no handle";
    EXPECT_EQ(stock[3].category, "");
    EXPECT_EQ(stock[3].reference, "");
    EXPECT_EQ(stock[3].variation, "");
    // The store's "29.999" is rounded to 30.00; the unrounded number would fail this comparison.
    EXPECT_DOUBLE_EQ(stock[3].price, 30.0);
    EXPECT_EQ(stock[3].quantity, -3) << "negative totals are kept";
    // Row 63 is the last sock: 4 earlier rows plus index 59, which holds 59 units.
    EXPECT_EQ(stock[63].quantity, 59);

    const auto inv = sim.server().requests_matching(".*/inventory_levels\\.json");
    ASSERT_EQ(inv.size(), 2u);
    // The limit is about level rows, not items. An item has one row for each location, as 7011
    // does, so 50 items can return more than 50 rows.
    EXPECT_EQ(inv[0].param("limit"), "250");
    // Item 7013 is requested although its variant is dropped from the result.
    EXPECT_EQ(inv[0].param("inventory_item_ids")->substr(0, 15), "7011,7012,7013,");
    EXPECT_EQ(sim.server().requests_matching(".*/products\\.json")[0].query, "limit=250");
    // The totals are 2 + 60 products and 5 + 60 variants. They include the gift, which is why they
    // say 65 while the result has 64 rows.
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"Buscando catalogo...", "62 produtos | 65 SKUs...",
                                        "65 SKUs | Buscando estoque...", "Estoque: 50/65 SKUs...",
                                        "Estoque: 65/65 SKUs..."}));
}

TEST_F(ShopifyFixture, WrongTokenEndsWithTheRefusal) {
    auto conn = connector("errado");
    store_testing::expect_failure<CredenciaisRecusadasError>(
        [&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper,
        "A Shopify recusou o token de acesso (HTTP 401). Confira as credenciais do cliente em "
        "Clientes e tente de novo.");
    // The first request of a read is the order count. A refusal there has to end the operation,
    // unlike the other count failures, which just leave the total unknown.
    EXPECT_EQ(sim.server().request_count(), 1) << "a permanent status is not retried";
    EXPECT_TRUE(sleeper->waits().empty());
}

TEST_F(ShopifyFixture, ThrottlingAndOutagesAreWaitedOut) {
    sim.set_orders({order(1)});
    // Scripted answers are used up one by one before the simulator answers normally, so the fourth
    // request succeeds. The count has a different path and does not consume them.
    sim.server().script(
        "GET", ".*/orders\\.json",
        {FakeResponse::too_many_requests("7"), FakeResponse::error(503), FakeResponse::error(502)});
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });
    ASSERT_EQ(got.size(), 1u);
    // 7 s of Retry-After (above the delay of 1), then the doubled delays 2 and 4
    EXPECT_DOUBLE_EQ(sleeper->total(), 13);
    EXPECT_TRUE(
        progress.has("Limite de requisicoes (pedidos) \u2014 aguardando 7s e tentando de novo..."));
    EXPECT_EQ(sim.server().requests_matching(".*/orders\\.json").size(), 4u);
}

TEST_F(ShopifyFixture, ConnectionTestMessages) {
    auto conn = connector();
    auto bad = connector("errado");
    store_testing::expect_connection_messages(
        sim.server(), conn, bad, sleeper,
        {"Loja Simulada Shopify",
         credenciais_recusadas("shopify", 401),
         ".*/shop\\.json",
         {
             {404, "Loja (shop_domain) nao encontrada."},
             {403, credenciais_recusadas("shopify", 403)},
             {503, "Resposta inesperada do Shopify (HTTP 503)."},
         }});
    // One request each for the accepted token, the refused one and the three scripted statuses.
    // Even the 503, which a fetch would wait out, is reported at once here.
    EXPECT_EQ(sim.server().requests_matching(".*/shop\\.json").size(), 5u) << "never retried";

    // Starting and stopping a server yields an address where nothing listens any more, so the
    // connection fails without relying on a fixed port.
    fakes::FakeServer gone;
    gone.start();
    const std::string dead = gone.base_url();
    gone.stop();
    ShopifyConnector offline({.shop_domain = dead, .access_token = "x"});
    // A network failure comes back as a result with ok set to false, not as an exception.
    auto net_err = go([&] { return offline.test_connection({}); });
    EXPECT_FALSE(net_err.ok);
    // rfind with position 0 tests for a prefix; the text after it depends on the network error.
    EXPECT_EQ(net_err.message.rfind("Erro de rede ao validar credenciais: ", 0), 0u)
        << net_err.message;
}

// Works out the expected orders and stock directly from the simulator's own data, then has the
// connector read the whole store and compares the two. The rules applied here must stay in step
// with the connector's: totals in cents, variants without a positive price left out, and untracked
// variants unlimited.
TEST(ShopifySeededStore, FullReadMatchesTheStore) {
    ShopifySimulator sim; // seeded products and orders
    sim.start();
    store_testing::StoreOrders orders;
    // The second value is the number of lines in the order, not the number of units.
    for (const auto &o : sim.orders())
        orders[json_text(o["id"])] = {to_cents(json_number(o["total_price"])),
                                      o["line_items"].size()};
    std::map<std::string, std::int64_t> available; // inventory item -> units over locations
    // A new key starts at 0, so the rows of one item add up over its locations. Reading a null
    // amount as an integer would throw, so the seeded levels need a number in each row.
    for (const auto &level : sim.inventory_levels())
        available[json_text(level["inventory_item_id"])] += level["available"].get<std::int64_t>();
    store_testing::StoreStock stock;
    for (const auto &p : sim.products())
        for (const auto &v : p["variants"])
            if (json_number(v["price"]) > 0)
                stock[json_text(v["id"])] =
                    v["inventory_management"].is_null()
                        ? store_testing::unmanaged(true)
                        : store_testing::counted(available[json_text(v["inventory_item_id"])]);
    // With an empty store there would be nothing to compare, so the test insists on seeded data
    // first.
    ASSERT_GT(orders.size(), 0u);
    ASSERT_GT(stock.size(), 0u);
    ShopifyConnector conn({.shop_domain = sim.shop_domain(), .access_token = "shpat_simulado"});
    store_testing::expect_full_read(conn, sim.server(), orders, stock);
}

TEST_F(ShopifyFixture, StopEndsTheOperationAtOnce) {
    std::vector<Json> orders;
    // 300 orders fill more than one page, so a single page request shows that the stop took effect
    // before the second.
    for (int i = 1; i <= 300; ++i)
        orders.push_back(order(i));
    sim.set_orders(orders);
    auto conn = connector();
    progress.stop = true; // the first call of the callback raises
    EXPECT_THROW(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); }),
                 OperacaoCancelada);
    // the count, then the first page
    EXPECT_EQ(sim.server().requests_matching(".*/orders\\.json").size(), 1u)
        << "stopped after the first page's message";

    // a stop during a minute-long back-off leaves at the first ping
    sim.server().script("GET", ".*/products\\.json", {FakeResponse::too_many_requests("60")});
    // A fresh Progress is needed because the fixture's one already has its stop set and would
    // raise at the first message, before the back-off begins.
    Progress later;
    auto cb = later.cb();
    // A call with neither message nor fraction is the ping sent during a wait. Setting the flag
    // before passing the call on makes that same ping raise, while earlier messages go through
    // untouched.
    auto stopping = [&](std::optional<std::string> m, std::optional<double> p) {
        if (!m && !p)
            later.stop = true;
        cb(std::move(m), p);
    };
    EXPECT_THROW(go([&] { return conn.fetch_stock(stopping); }), OperacaoCancelada);
    // Of the 60 seconds asked for, at most one may pass. Sleeping the whole time in one go before
    // the first ping would bring the total to 60.
    EXPECT_LE(sleeper->total(), 1.0);
}

TEST_F(ShopifyFixture, AttributionComesFromTheLandingAddress) {
    // The landing address is kept as JSON so that a case can hold null as well as text.
    struct Case {
        Json landing;
        std::string source, medium, campaign;
    };
    // The address may be a bare path or a full one, and the parameters may come in any order.
    // Escapes are decoded, with "+" as a space, so "ver%C3%A3o+2024" reads "verão 2024". The
    // fragment is cut off, or the fourth source would end in "#topo", and a key without a value
    // gives empty text.
    const std::vector<Case> cases = {
        {nullptr, "", "", ""}, // no landing address: as before
        {"/products/camiseta", "", "", ""},
        {"/?utm_source=google&utm_medium=cpc&utm_campaign=ver%C3%A3o+2024", "google", "cpc",
         "verão 2024"},
        {"https://loja.com.br/collections/novidades?ref=x&utm_medium=email&utm_source="
         "newsletter#topo",
         "newsletter", "email", ""},
        {"/?utm_source=a&utm_source=b&utm_campaign", "a", "", ""}, // the first value counts
        {"/?utm_source=%FF", "\xEF\xBF\xBD", "", ""},              // bad UTF-8 repaired
    };
    std::vector<Json> orders;
    for (std::size_t i = 0; i < cases.size(); ++i)
        orders.push_back(
            order(static_cast<std::int64_t>(i + 1), {{"landing_site", cases[i].landing}}));
    sim.set_orders(orders);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < cases.size(); ++i)
        ids.push_back(std::to_string(i + 1));
    auto conn = connector();
    auto details = go([&] { return conn.fetch_order_details(ids, {}); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const NormalizedOrderDetail *d = details.find(ids[i]);
        // find gives a null pointer for an id without details, so the test must stop here before
        // the fields are read.
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->utm_source, cases[i].source) << i;
        EXPECT_EQ(d->utm_medium, cases[i].medium) << i;
        EXPECT_EQ(d->utm_campaign, cases[i].campaign) << i;
    }
}

// The count only measures the read: when it cannot be read the orders still are, and the
// coverage says the platform's total is unknown instead of a total of 0.
TEST_F(ShopifyFixture, OrderCountThatFailsLeavesTheTotalUnknown) {
    sim.set_orders({order(1), order(2)});
    struct Case {
        const char *what;
        std::vector<FakeResponse> count;
        std::optional<std::int64_t> total;
    };
    // The scripts also limit the number of attempts. After the single 404 a second request would
    // reach the simulator's real count of 2 and make the total known, so it must not be retried.
    // In the same way a fourth attempt after three 406 or 503 answers would break those cases.
    const std::vector<Case> cases{
        {"counted", {}, 2},
        {"endpoint gone", {FakeResponse::error(404)}, std::nullopt},
        {"unexpected status",
         {FakeResponse::error(406), FakeResponse::error(406), FakeResponse::error(406)},
         std::nullopt},
        {"unstable past its attempts",
         {FakeResponse::error(503), FakeResponse::error(503), FakeResponse::error(503)},
         std::nullopt},
        {"an answer without a number",
         {FakeResponse::json(R"({"errors":"Not Found"})")},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case has no script and gets the simulator's real count.
        if (!c.count.empty())
            sim.server().script("GET", ".*/orders/count\\.json.*", c.count);
        // A new connector for each case keeps the coverage of one read apart from the next.
        auto conn = connector();
        auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });
        EXPECT_EQ(got.size(), 2u);
        // The total is optional, so an unknown one differs from 0 and the comparison tells them
        // apart.
        EXPECT_EQ(conn.coverage().total_plataforma, c.total);
        EXPECT_EQ(conn.coverage().lidos, 2);
    }
}
