#include "common/credential_rules.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "connectors/adapter.h"
#include "connectors/tests/store_testing.h"
#include "connectors/woocommerce_connector.h"
#include "fakes/woocommerce_simulator.h"
#include "model/json_fields.h"
#include "net/http_utils.h"
#include "net/time.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace morvelta;
using namespace morvelta::connectors;
using morvelta::connectors::store_testing::Progress;
using morvelta::connectors::store_testing::run;
using morvelta::fakes::WooCommerceSimulator;
using morvelta::simulador::FakeResponse;

namespace {

Json order(std::int64_t id, Json extra = Json::object()) {
    // the site's clock (Brasilia here) and the same instant in UTC, as the API answers both
    Json o = {{"id", id},
              {"date_created", "2024-03-10T12:00:00"},
              {"date_created_gmt", "2024-03-10T15:00:00"},
              {"status", "completed"},
              {"customer_id", 300 + id},
              {"billing",
               {{"first_name", "Ana"}, {"last_name", "Souza"}, {"email", "ana@exemplo.com.br"}}},
              {"total", "99.80"},
              {"payment_method_title", "Pix"},
              {"line_items",
               Json::array({{{"name", "Cafe Especial - Moagem Media"},
                             {"sku", "CAF-MED"},
                             {"product_id", 12},
                             {"variation_id", 345},
                             {"quantity", 2},
                             {"price", 49.9},
                             {"meta_data", Json::array({{{"key", "_reduced_stock"},
                                                         {"value", "2"},
                                                         {"display_key", "_reduced_stock"},
                                                         {"display_value", "2"}},
                                                        {{"key", "cor"},
                                                         {"value", "azul"},
                                                         {"display_key", "Cor"},
                                                         {"display_value", "Azul"}},
                                                        {{"key", "pa_moagem"}, {"value", "media"}},
                                                        {{"key", "vazio"}, {"value", ""}}})}}})}};
    for (auto &[k, v] : extra.items())
        o[k] = v;
    return o;
}

struct WooFixture : store_testing::StoreFixture<WooCommerceSimulator> {
    WooFixture()
        : StoreFixture(fakes::WooCommerceSimulatorOptions{.product_count = 0, .order_count = 0}) {}

    WooCommerceConnector connector(std::string secret = "cs_simulado") {
        return WooCommerceConnector({.site_url = sim.site_url(),
                                     .consumer_key = "ck_simulado",
                                     .consumer_secret = std::move(secret)});
    }
};

} // namespace

TEST_F(WooFixture, FullPageFollowedByAnEmptyPageTakesTwoReads) {
    for (int n : {100, 99}) {
        sim.server().clear_requests();
        std::vector<Json> orders;
        for (int i = 1; i <= n; ++i)
            orders.push_back(order(i));
        sim.set_orders(orders);
        auto conn = connector();
        auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
        EXPECT_EQ(got.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(sim.server().request_count(), n == 100 ? 2 : 1) << n << " orders";
    }
    const auto reqs = sim.server().requests();
    EXPECT_EQ(reqs[0].path, "/wp-json/wc/v3/orders");
    EXPECT_EQ(
        reqs[0].query,
        "per_page=100&page=1&after=2024-03-01T00:00:00&before=2024-03-31T23:59:59&status=any");
    EXPECT_EQ(reqs[0].header("Authorization"), "Basic Y2tfc2ltdWxhZG86Y3Nfc2ltdWxhZG8=");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

TEST_F(WooFixture, AnEmptyAnswerEndsAListWithoutAPageOfItsOwn) {
    // (orders, products in the store) -> messages of the order read, then of the stock read
    const std::vector<std::tuple<int, int, std::vector<std::string>, std::vector<std::string>>>
        cases = {
            {0, 0, {}, {"Buscando catalogo..."}},
            {100,
             100,
             {"100 pedidos extraidos..."},
             {"Buscando catalogo...", "100 produtos | 100 SKUs..."}},
        };
    for (const auto &[n_orders, n_products, order_msgs, stock_msgs] : cases) {
        std::vector<Json> orders, products;
        for (int i = 1; i <= n_orders; ++i)
            orders.push_back(order(i));
        for (int i = 1; i <= n_products; ++i)
            products.push_back({{"id", i}, {"type", "simple"}, {"price", "10.00"}});
        sim.set_orders(orders);
        sim.set_products(products);
        auto conn = connector();
        Progress orders_read, stock_read;
        go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", orders_read.cb()); });
        go([&] { return conn.fetch_stock(stock_read.cb()); });
        EXPECT_EQ(orders_read.messages(), order_msgs) << n_orders << " orders";
        EXPECT_EQ(stock_read.messages(), stock_msgs) << n_products << " products";
    }
}

TEST_F(WooFixture, PagesByNumberAndPostsProgress) {
    std::vector<Json> orders;
    for (int i = 1; i <= 250; ++i)
        orders.push_back(order(i));
    sim.set_orders(orders);
    auto conn = connector();
    auto got = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); });
    ASSERT_EQ(got.size(), 250u);
    const auto reqs = sim.server().requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(reqs[static_cast<std::size_t>(p)].param("page"), std::to_string(p + 1));
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"100 pedidos extraidos...", "200 pedidos extraidos...",
                                        "250 pedidos extraidos..."}));
}

TEST_F(WooFixture, OrdersAndDetailsNormalised) {
    sim.set_orders({
        order(1),
        order(2, {{"status", "on-hold"}}),
        order(3, {{"status", "failed"}}),
        order(4,
              {{"status", "refunded"}, {"customer_id", 0}, {"billing", {{"first_name", "Bia"}}}}),
        order(5, {{"status", "cancelled"},
                  {"customer_id", nullptr},
                  {"total", nullptr},
                  {"line_items", Json::array({{{"name", "Filtro"},
                                               {"product_id", 40},
                                               {"variation_id", 0},
                                               {"quantity", nullptr},
                                               {"price", "12.50"}}})}}),
        order(6, {{"status", "checkout-draft"}, {"payment_method_title", nullptr}}),
        order(7, {{"status", "pending"}}),
        order(8, {{"status", "processing"}}),
        order(9, {{"status", "inventado"}, {"date_created_gmt", nullptr}}),
    });
    auto conn = connector();
    auto orders = go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); });
    const long before = sim.server().request_count();
    std::vector<std::string> ids;
    for (const auto &o : orders)
        ids.push_back(o.order_id);
    auto details = go([&] { return conn.fetch_order_details(ids, {}); });
    EXPECT_EQ(sim.server().request_count(), before) << "details come from the orders just read";

    ASSERT_EQ(orders.size(), 9u);
    const std::vector<std::string> statuses = {"invoiced",        "payment-pending",  "canceled",
                                               "other",           "canceled",         "other",
                                               "payment-pending", "payment-approved", "other"};
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(orders[i].status, statuses[i]) << i;
    EXPECT_EQ(orders[0].created_at, "2024-03-10T15:00:00Z") << "date_created_gmt, as UTC";
    EXPECT_EQ(orders[8].created_at, "2024-03-10T12:00:00") << "without it, the site's time";
    EXPECT_EQ(orders[0].customer_name, "Ana Souza");
    EXPECT_EQ(orders[0].total_items, 2);
    EXPECT_EQ(orders[0].total_value, 9980);
    EXPECT_EQ(orders[0].payment_names, "Pix");
    EXPECT_EQ(orders[3].customer_name, "Bia");
    EXPECT_EQ(orders[4].total_value, 0);
    EXPECT_EQ(orders[4].total_items, 0);
    EXPECT_EQ(orders[5].payment_names, "");

    const auto &done = *details.find("1");
    EXPECT_EQ(done.customer_id, "301");
    EXPECT_EQ(done.email, "ana@exemplo.com.br");
    EXPECT_TRUE(done.payment_authorized);
    EXPECT_TRUE(done.payment_captured);
    ASSERT_EQ(done.items.size(), 1u);
    EXPECT_EQ(done.items[0].sku_id, "345") << "a variable product's unit is the variation";
    EXPECT_EQ(done.items[0].product_id, "12");
    EXPECT_EQ(done.items[0].ref, "CAF-MED");
    EXPECT_EQ(done.items[0].quantity, 2);
    EXPECT_DOUBLE_EQ(done.items[0].unit_price, 49.9);
    EXPECT_EQ(done.items[0].variation, "Cor: Azul | pa_moagem: media");

    const auto &on_hold = *details.find("2");
    EXPECT_TRUE(on_hold.payment_authorized);
    EXPECT_FALSE(on_hold.payment_captured);
    EXPECT_FALSE(on_hold.is_lost);

    const auto &failed = *details.find("3");
    EXPECT_TRUE(failed.is_lost);
    EXPECT_EQ(failed.loss_reason, "Pagamento falhou");
    EXPECT_FALSE(failed.payment_authorized);

    const auto &refunded = *details.find("4");
    EXPECT_EQ(refunded.customer_id, "") << "guest";
    EXPECT_FALSE(refunded.is_lost);
    EXPECT_FALSE(refunded.payment_captured);
    EXPECT_EQ(refunded.email, "");

    const auto &cancelled = *details.find("5");
    EXPECT_EQ(cancelled.loss_reason, "Pedido cancelado");
    EXPECT_EQ(cancelled.customer_id, "");
    ASSERT_EQ(cancelled.items.size(), 1u);
    EXPECT_EQ(cancelled.items[0].sku_id, "40") << "variation id 0: the product";
    EXPECT_EQ(cancelled.items[0].quantity, 0);
    EXPECT_DOUBLE_EQ(cancelled.items[0].unit_price, 12.5);
    EXPECT_EQ(cancelled.items[0].variation, "");

    EXPECT_FALSE(details.find("6")->payment_authorized);
    EXPECT_FALSE(details.find("7")->payment_authorized);
    for (const auto &[id, d] : details) {
        EXPECT_FALSE(d.is_fraud);
        EXPECT_EQ(d.fraud_signals_count, 0);
        EXPECT_EQ(d.fraud_type + d.antifraud_status + d.antifraud_score + d.antifraud_provider, "");
        EXPECT_EQ(d.utm_source + d.utm_medium + d.utm_campaign, "");
    }
}

TEST_F(WooFixture, DetailsOfUncachedIdsUseIncludeInChunksOfAHundred) {
    std::vector<Json> orders;
    std::vector<std::string> ids;
    for (int i = 1; i <= 150; ++i) {
        orders.push_back(order(i));
        ids.push_back(std::to_string(i));
    }
    sim.set_orders(orders);
    auto conn = connector();
    auto details = go([&] { return conn.fetch_order_details(ids, progress.cb()); });
    EXPECT_EQ(details.size(), 150u);
    const auto reqs = sim.server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].param("per_page"), "100");
    EXPECT_EQ(reqs[1].param("per_page"), "50");
    EXPECT_EQ(reqs[1].param("include")->substr(0, 8), "101,102,");
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"Detalhes: 100/150 pedidos...",
                                                             "Detalhes: 150/150 pedidos..."}));
}

TEST_F(WooFixture, StockOfSimpleAndVariableProducts) {
    auto product = [](std::int64_t id, std::string type, Json extra = Json::object()) {
        Json p = {{"id", id},
                  {"type", type},
                  {"name", "Produto " + std::to_string(id)},
                  {"sku", "P" + std::to_string(id)},
                  {"permalink", "https://loja.exemplo/produto/" + std::to_string(id) + "/"},
                  {"categories", Json::array({{{"name", "Cafes"}}, {{"name", "Promocoes"}}})},
                  {"price", "25.00"},
                  {"regular_price", "30.00"},
                  {"manage_stock", true},
                  {"stock_quantity", 8},
                  {"stock_status", "instock"}};
        for (auto &[k, v] : extra.items())
            p[k] = v;
        return p;
    };
    sim.set_products({
        product(1, "simple"),
        product(2, "simple", {{"manage_stock", false}, {"stock_status", "outofstock"}}),
        product(3, "simple", {{"manage_stock", false}, {"stock_status", "onbackorder"}}),
        product(4, "simple",
                {{"manage_stock", false},
                 {"stock_quantity", 3},
                 {"stock_status", nullptr},
                 {"categories", Json::array()},
                 {"permalink", nullptr}}),
        product(5, "simple", {{"stock_quantity", nullptr}}),
        product(6, "variable", {{"price", ""}}),
        product(7, "simple", {{"price", "0"}}),
        product(8, "variable", {{"stock_quantity", nullptr}}),
        product(9, "variable", {{"manage_stock", false}, {"stock_quantity", nullptr}}),
    });
    auto variation = [](std::int64_t id, std::string price, Json extra = Json::object()) {
        Json v = {{"id", id},
                  {"sku", "V" + std::to_string(id)},
                  {"price", price},
                  {"regular_price", price.empty() ? "" : "59.90"},
                  {"manage_stock", "parent"}, // the product keeps the stock
                  {"stock_quantity", nullptr},
                  {"attributes", Json::array({{{"name", "Cor"}, {"option", "Azul"}},
                                              {{"name", "Tamanho"}, {"option", ""}},
                                              {{"name", "Moagem"}, {"option", "Fina"}}})}};
        for (auto &[k, x] : extra.items())
            v[k] = x;
        return v;
    };
    sim.set_variations(6, {variation(61, "49.90"), variation(62, ""),
                           variation(63, "45.5",
                                     {{"sku", ""},
                                      {"attributes", Json::array()},
                                      {"manage_stock", true},
                                      {"stock_quantity", 4}})});
    sim.set_variations(8, {variation(81, "10.00")});
    sim.set_variations(9, {variation(91, "10.00", {{"stock_status", "outofstock"}}),
                           variation(92, "10.00", {{"stock_status", "instock"}})});
    auto conn = connector();
    auto stock = go([&] { return conn.fetch_stock(progress.cb()); });

    ASSERT_EQ(stock.size(), 10u);
    const auto &s1 = stock[0];
    EXPECT_EQ(s1.sku_id, "1");
    EXPECT_EQ(s1.name, "Produto 1");
    EXPECT_EQ(s1.reference, "P1");
    EXPECT_EQ(s1.category, "Cafes");
    EXPECT_EQ(s1.url, "https://loja.exemplo/produto/1/");
    EXPECT_EQ(s1.variation, "");
    EXPECT_DOUBLE_EQ(s1.price, 25);
    EXPECT_DOUBLE_EQ(s1.price_from, 30);
    EXPECT_EQ(s1.quantity, 8);
    EXPECT_FALSE(s1.unlimited);
    EXPECT_FALSE(s1.ean.has_value());
    // stock not managed: out of stock gives 0, any other status (or none) unlimited
    EXPECT_EQ(stock[1].quantity, 0);
    EXPECT_FALSE(stock[1].unlimited);
    EXPECT_EQ(stock[2].quantity, UNLIMITED_QTY);
    EXPECT_TRUE(stock[2].unlimited);
    EXPECT_EQ(stock[3].quantity, UNLIMITED_QTY);
    EXPECT_EQ(stock[3].category, "");
    EXPECT_EQ(stock[3].url, "");
    EXPECT_EQ(stock[4].quantity, 0) << "managed stock without a quantity";
    EXPECT_FALSE(stock[4].unlimited);
    // the variable product: two of its three variations have a price, named after the product
    EXPECT_EQ(stock[5].sku_id, "61");
    EXPECT_EQ(stock[5].name, "Produto 6");
    EXPECT_EQ(stock[5].reference, "V61");
    EXPECT_EQ(stock[5].variation, "Cor: Azul | Moagem: Fina");
    EXPECT_EQ(stock[5].url, "https://loja.exemplo/produto/6/");
    EXPECT_DOUBLE_EQ(stock[5].price_from, 59.9);
    EXPECT_EQ(stock[5].quantity, 8) << "\"parent\": the product's stock, not the null of its own";
    EXPECT_FALSE(stock[5].unlimited);
    EXPECT_EQ(stock[6].sku_id, "63");
    EXPECT_EQ(stock[6].reference, "P6") << "falls back to the parent's SKU";
    EXPECT_EQ(stock[6].variation, "");
    EXPECT_DOUBLE_EQ(stock[6].price, 45.5);
    EXPECT_EQ(stock[6].quantity, 4) << "a variation that keeps its own stock";
    // the product manages the stock but gives no number: unread, not 0 and not unlimited
    EXPECT_EQ(stock[7].sku_id, "81");
    EXPECT_TRUE(stock[7].stock_unread);
    EXPECT_EQ(stock[7].quantity, 0);
    EXPECT_FALSE(stock[7].unlimited);
    EXPECT_EQ(conn.coverage().falhas_estoque, 1);
    // "parent" of a product that does not manage it: the variation's own stock status
    EXPECT_EQ(stock[8].quantity, 0);
    EXPECT_FALSE(stock[8].unlimited);
    EXPECT_EQ(stock[9].quantity, UNLIMITED_QTY);
    for (const auto &u : stock)
        EXPECT_EQ(u.stock_unread, u.sku_id == "81") << u.sku_id;

    const auto vars = sim.server().requests_matching(".*/variations");
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0].path, "/wp-json/wc/v3/products/6/variations");
    EXPECT_EQ(vars[0].query, "per_page=100&page=1");
    EXPECT_EQ(sim.server().requests_matching(".*/products")[0].query, "per_page=100&page=1");
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{"Buscando catalogo...", "9 produtos | 10 SKUs..."}));
}

TEST_F(WooFixture, AnswerThatIsNotAListEndsTheList) {
    sim.server().script("GET", ".*/orders",
                        {FakeResponse::json(R"({"code":"x"})"), FakeResponse::json("")});
    auto conn = connector();
    EXPECT_TRUE(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }).empty());
    EXPECT_TRUE(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }).empty());
    EXPECT_EQ(sim.server().request_count(), 2);
}

TEST_F(WooFixture, TrailingSlashOfTheSiteAddress) {
    sim.set_orders({order(1)});
    WooCommerceConnector conn({.site_url = sim.site_url() + "//",
                               .consumer_key = "ck_simulado",
                               .consumer_secret = "cs_simulado"});
    EXPECT_EQ(conn.api_root(), sim.site_url() + "/wp-json/wc/v3");
    EXPECT_EQ(go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }).size(), 1u);
    EXPECT_EQ(sim.server().requests()[0].path, "/wp-json/wc/v3/orders");
}

TEST_F(WooFixture, WrongSecretEndsWithTheRefusalAndThrottlingIsWaitedOut) {
    auto bad = connector("errado");
    store_testing::expect_failure<CredenciaisRecusadasError>(
        [&] { return bad.fetch_stock({}); }, sleeper,
        "O WooCommerce recusou a Consumer Key ou o Consumer Secret (HTTP 401). Confira as "
        "credenciais do cliente em Clientes e tente de novo.");
    EXPECT_EQ(sim.server().request_count(), 1);

    sim.set_orders({order(1)});
    sim.server().script("GET", ".*/orders", {FakeResponse::too_many_requests("3")});
    auto conn = connector();
    EXPECT_EQ(
        go([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", progress.cb()); }).size(),
        1u);
    EXPECT_EQ(sleeper->total(), 3);
    EXPECT_EQ(progress.pings(), 3u);
    EXPECT_TRUE(
        progress.has("Limite de requisicoes (pedidos) \u2014 aguardando 3s e tentando de novo..."));
}

TEST(WooSiteAddress, PlainHttpOnlyToLoopback) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://loja.com.br", true},
        {"HTTPS://Loja.com.br/", true},
        {"http://loja.com.br", false},
        {"loja.com.br", false},
        {"ftp://loja.com.br", false},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"HTTP://LOCALHOST:9000/loja", true},
        {"http://[::1]:8080/", true},
        {"http://127.0.0.1.loja.com.br", false},
        {"http://localhost@loja.com.br", false},
        {"http://localhost.loja.com.br:80", false},
        {"http://[::1].loja.com.br", false},
    };
    for (const auto &[url, allowed] : cases)
        EXPECT_EQ(_site_url_allowed(url), allowed) << url;
}

TEST(WooSiteAddress, PlainHttpIsRefusedBeforeAnyRequest) {
    fakes::FakeServer never; // would record a request if one were sent through a proxy
    never.start();
    WooCommerceConnector conn(
        {.site_url = "http://loja.exemplo.com.br", .consumer_key = "ck", .consumer_secret = "cs"});
    auto sleeper = std::make_shared<net::FakeSleeper>();
    try {
        run([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper);
        FAIL() << "no failure";
    } catch (const ValidationError &e) {
        EXPECT_EQ(e.mensagem(), std::string(WOOCOMMERCE_HTTP_RECUSADO));
    }
    EXPECT_THROW(run([&] { return conn.fetch_stock({}); }, sleeper), ValidationError);
    EXPECT_THROW(run([&] { return conn.fetch_order_details({"1"}, {}); }, sleeper),
                 ValidationError);
    auto test = run([&] { return conn.test_connection({}); }, sleeper);
    EXPECT_FALSE(test.ok);
    EXPECT_EQ(test.message, std::string(WOOCOMMERCE_HTTP_RECUSADO));
    EXPECT_TRUE(sleeper->waits().empty()) << "nothing was tried";
    EXPECT_EQ(never.request_count(), 0);
}

TEST_F(WooFixture, ConnectionTestMessages) {
    auto conn = connector();
    auto bad = connector("errado");
    store_testing::expect_connection_messages(
        sim.server(), conn, bad, sleeper,
        {sim.site_url(),
         credenciais_recusadas("woocommerce", 401),
         ".*/system_status",
         {
             {403, credenciais_recusadas("woocommerce", 403)},
             {404, "URL da loja nao encontrada (verifique site_url)."},
             {500, "Resposta inesperada do WooCommerce (HTTP 500)."},
         }});
    EXPECT_EQ(sim.server().requests()[0].path, "/wp-json/wc/v3/system_status");
}

TEST(WooSeededStore, FullReadMatchesTheStore) {
    WooCommerceSimulator sim;
    sim.start();
    store_testing::StoreOrders orders;
    for (const auto &o : sim.orders())
        orders[json_text(o["id"])] = {to_cents(json_number(o["total"])), o["line_items"].size()};
    store_testing::StoreStock stock;
    // a variation whose stock the product keeps ("parent", a null quantity of its own)
    // counts the product's
    std::size_t on_product = 0;
    auto add = [&](const Json &unit, const Json &product) {
        if (json_number(unit["price"]) <= 0)
            return;
        const bool parent = unit["manage_stock"] == "parent";
        on_product += parent;
        const Json &keeper = parent ? product : unit;
        stock[json_text(unit["id"])] =
            json_truthy(keeper["manage_stock"])
                ? store_testing::counted(json_whole(keeper["stock_quantity"]))
                : store_testing::unmanaged(unit["stock_status"] != "outofstock");
    };
    for (const auto &p : sim.products()) {
        if (p["type"] != "variable")
            add(p, p);
        else
            for (const auto &v : sim.variations(p["id"].get<std::int64_t>())) {
                if (v["manage_stock"] == "parent") {
                    EXPECT_TRUE(v["stock_quantity"].is_null()) << "the platform's shape";
                }
                add(v, p);
            }
    }
    ASSERT_GT(on_product, 0u);
    for (const auto &o : sim.orders())
        ASSERT_NE(o["date_created"], o["date_created_gmt"]) << "a site zone other than UTC";
    ASSERT_GT(orders.size(), 0u);
    ASSERT_GT(stock.size(), 0u);
    WooCommerceConnector conn({.site_url = sim.site_url(),
                               .consumer_key = "ck_simulado",
                               .consumer_secret = "cs_simulado"});
    store_testing::expect_full_read(conn, sim.server(), orders, stock);
}

TEST_F(WooFixture, AttributionComesFromTheOrderMetaData) {
    const auto meta = [](const std::vector<std::pair<std::string, Json>> &entries) {
        Json out = Json::array();
        for (const auto &[k, v] : entries)
            out.push_back({{"id", 1}, {"key", k}, {"value", v}});
        return out;
    };
    sim.set_orders({
        order(1), // no meta data: as before
        order(2, {{"meta_data", meta({{"_wc_order_attribution_utm_source", "instagram"},
                                      {"_wc_order_attribution_utm_medium", "social"},
                                      {"_wc_order_attribution_utm_campaign", "stories"},
                                      {"_wc_order_attribution_source_type", "utm"}})}}),
        order(3, {{"meta_data", meta({{"_wc_order_attribution_source_type", "typein"},
                                      {"utm_source", "not-the-attribution"},
                                      {"_wc_order_attribution_utm_medium", nullptr}})}}),
    });
    auto conn = connector();
    auto details = go([&] { return conn.fetch_order_details({"1", "2", "3"}, {}); });
    ASSERT_EQ(details.size(), 3u);
    for (const char *id : {"1", "3"}) {
        EXPECT_EQ(details.find(id)->utm_source, "") << id;
        EXPECT_EQ(details.find(id)->utm_medium, "") << id;
        EXPECT_EQ(details.find(id)->utm_campaign, "") << id;
    }
    EXPECT_EQ(details.find("2")->utm_source, "instagram");
    EXPECT_EQ(details.find("2")->utm_medium, "social");
    EXPECT_EQ(details.find("2")->utm_campaign, "stories");
}
