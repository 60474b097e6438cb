/*
 * Checks how a client record becomes a store connector, and how the records the connectors produce
 * become the legacy shapes and JSON. The registry tests build a ClientRecord by hand, pass it to
 * get_connector and read the credentials back through the concrete connector type; no request is
 * sent. The conversion tests feed normalized orders, details and stock through the *_to_legacy
 * functions and compare fields or the exact dumped JSON, so a renamed or reordered key fails here.
 * The VTEX tests cover the step before that, from the platform's own rows to the normalized
 * records. No state is shared between tests.
 */
#include "common/errors.h"
#include "connectors/adapter.h"
#include "connectors/magento_connector.h"
#include "connectors/shopify_connector.h"
#include "connectors/vtex_connector.h"
#include "connectors/woocommerce_connector.h"
#include "model/json.h"

#include <functional>
#include <gtest/gtest.h>

using namespace morvelta;
using namespace morvelta::connectors;

namespace {

// The id and the name are fixed because these tests look at the platform and the credentials. A
// nullopt platform and an empty string are different inputs, and the registry words its failure
// differently for each.
ClientRecord client(std::optional<std::string> platform,
                    std::vector<std::pair<std::string, std::string>> creds = {}) {
    ClientRecord c;
    c.id = 1;
    c.nome = "Loja";
    c.platform = std::move(platform);
    c.credentials = std::move(creds);
    return c;
}

// Turns the outcome into text so that a test can compare it in one line. A connector that gets
// built yields "no failure", which matches no expected message; an exception of another type is
// not caught here and fails the test by itself.
std::string failure_of(const ClientRecord &c) {
    try {
        get_connector(c);
    } catch (const InvalidArgumentError &e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(Registry, UnknownOrMissingPlatformFails) {
    EXPECT_EQ(failure_of(client("x")), "Plataforma sem conector: 'x'");
    EXPECT_EQ(failure_of(client("")), "Plataforma sem conector: ''");
    // A record with no platform gets its own wording, while an empty platform is quoted as '' like
    // an unknown name.
    EXPECT_EQ(failure_of(client(std::nullopt)),
              "Plataforma sem conector: nenhuma plataforma cadastrada");
}

TEST(Registry, VtexConnectorTakesCredentialFieldsInOrder) {
    // no token: an empty token and no failure until the first request
    auto conn = get_connector(client("vtex", {{"key", "K"}, {"account", "loja"}, {"extra", "?"}}));
    // ASSERT rather than EXPECT, since the lines below dereference the pointer; the same holds for
    // the cast and for the registry entry.
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->platform(), "vtex");
    EXPECT_EQ(conn->timeout_s, 30);
    auto *vtex = dynamic_cast<VtexConnector *>(conn.get());
    ASSERT_NE(vtex, nullptr);
    // The key was listed before the account, so a match by position would swap the two values;
    // they are matched by name, and the "extra" pair lands in no field.
    EXPECT_EQ(vtex->credentials.account, "loja");
    EXPECT_EQ(vtex->credentials.key, "K");
    EXPECT_EQ(vtex->credentials.token, "");

    auto entry = std::find_if(CONNECTOR_REGISTRY.begin(), CONNECTOR_REGISTRY.end(),
                              [](const ConnectorEntry &e) { return e.platform == "vtex"; });
    ASSERT_NE(entry, CONNECTOR_REGISTRY.end());
    std::vector<std::string_view> fields(entry->credential_fields.begin(),
                                         entry->credential_fields.end());
    // This pins the declared order of the fields as well as their names.
    EXPECT_EQ(fields, (std::vector<std::string_view>{"account", "key", "token"}));
}

TEST(Registry, ClientRecordBuildsEachPlatformsConnector) {
    // What each connector was built with, read back from its own type: the credentials in the
    // order of its FIELDS.
    using Fields = std::vector<std::string>;
    struct Case {
        std::string_view platform;
        // Gives nullopt when the connector is of another type, so a registry entry that builds the
        // wrong class fails the comparison instead of being read through a bad cast.
        std::function<std::optional<Fields>(const BaseConnector &)> credentials_of;
        bool looks_up_emails;
    };
    // C is deduced from the signature of the std::function passed in, which is why each case wraps
    // its lambda in std::function(...): a bare lambda would not let C be deduced. The returned
    // closure holds its own copy of `fields`, so it outlives this call.
    auto as = []<class C>(std::function<Fields(const C &)> fields) {
        return [fields](const BaseConnector &b) -> std::optional<Fields> {
            const auto *c = dynamic_cast<const C *>(&b);
            return c ? std::optional(fields(*c)) : std::nullopt;
        };
    };
    const std::vector<Case> cases = {
        {"vtex", as(std::function([](const VtexConnector &c) -> Fields {
             return {c.credentials.account, c.credentials.key, c.credentials.token};
         })),
         true},
        {"shopify", as(std::function([](const ShopifyConnector &c) -> Fields {
             EXPECT_EQ(c.api_version, "2025-01");
             return {c.credentials.shop_domain, c.credentials.access_token};
         })),
         false},
        {"woocommerce", as(std::function([](const WooCommerceConnector &c) -> Fields {
             return {c.credentials.site_url, c.credentials.consumer_key,
                     c.credentials.consumer_secret};
         })),
         false},
        {"magento", as(std::function([](const MagentoConnector &c) -> Fields {
             return {c.credentials.base_url, c.credentials.access_token};
         })),
         false},
    };
    std::vector<std::string_view> listed, tested;
    for (const auto &e : CONNECTOR_REGISTRY)
        listed.push_back(e.platform);
    for (const auto &c : cases)
        tested.push_back(c.platform);
    // Compares the whole lists, so a platform added to the registry fails here until it has a case
    // above, and the loop below cannot pass by skipping it.
    EXPECT_EQ(tested, listed) << "every platform of the registry, in its order";

    for (const auto &c : cases) {
        auto entry =
            std::find_if(CONNECTOR_REGISTRY.begin(), CONNECTOR_REGISTRY.end(),
                         [&](const ConnectorEntry &e) { return e.platform == c.platform; });
        ASSERT_NE(entry, CONNECTOR_REGISTRY.end()) << c.platform;
        // Every field but the last, given in reverse order beside a key no platform reads: the
        // fields land by name, the last one is empty, and nothing fails before a request.
        std::vector<std::pair<std::string, std::string>> creds = {{"extra", "?"}};
        Fields want;
        for (const auto &f : entry->credential_fields)
            want.push_back(std::string(f) + "-valor");
        // The last field is not supplied, so its expected value is empty: for VTEX `want` becomes
        // "account-valor", "key-valor", "".
        want.back().clear();
        // Starts one short of the end and decrements inside the condition, which leaves the last
        // field out and keeps the unsigned index from wrapping below zero. With three fields the
        // body runs for 1 and then 0; with one field it would not run.
        for (std::size_t i = want.size() - 1; i-- > 0;)
            creds.emplace_back(std::string(entry->credential_fields[i]), want[i]);
        auto conn = get_connector(client(std::string(c.platform), creds));
        ASSERT_NE(conn, nullptr) << c.platform;
        EXPECT_EQ(conn->platform(), c.platform);
        EXPECT_EQ(conn->timeout_s, 30) << c.platform;
        EXPECT_EQ(c.credentials_of(*conn), want) << c.platform;
        // Having an email lookup is a property of the platform: a null pointer is the expected
        // answer for the three that have none.
        EXPECT_EQ(conn->real_email_lookup() != nullptr, c.looks_up_emails) << c.platform;
    }
}

TEST(Registry, CredentialsRecordsFollowTheirFieldLists) {
    // The secret comes before the address and the consumer key is missing: values are placed by
    // field name, and an absent one is left empty instead of failing.
    auto c = client("woocommerce", {{"consumer_secret", "S"}, {"site_url", "https://a.b"}});
    auto woo = credentials_from<WooCommerceCredentials>(c);
    EXPECT_EQ(woo.site_url, "https://a.b");
    EXPECT_EQ(woo.consumer_key, "");
    EXPECT_EQ(woo.consumer_secret, "S");
    auto shop = credentials_from<ShopifyCredentials>(client("shopify", {{"shop_domain", "x"}}));
    EXPECT_EQ(shop.shop_domain, "x");
    auto mag = credentials_from<MagentoCredentials>(client("magento", {{"access_token", "t"}}));
    EXPECT_EQ(mag.access_token, "t");
}

TEST(VtexConversions, OrderTotalsStayInWholeCentsTiesToEven) {
    // VTEX writes totals in cents; a fraction of a cent goes to the nearest cent, a tie to the
    // even one, and the cents reach the order list unchanged.
    const std::pair<double, std::int64_t> cases[] = {
        {12990, 12990}, {4990, 4990}, {0, 0},     {12.5, 12},  {13.5, 14},
        {14.5, 14},     {16.5, 16},   {99.4, 99}, {99.6, 100}, {123456789012, 123456789012}};
    std::vector<NormalizedOrder> orders;
    for (auto [cents, expected] : cases) {
        // The id is the list size before the push, so the first order is "0", the second "1"; the
        // loop after the conversion uses this to show that no order moved.
        orders.push_back(vtex_order_to_normalized(
            {.orderId = std::to_string(orders.size()), .totalValue = cents}));
        EXPECT_EQ(orders.back().total_value, expected) << cents;
    }
    auto legacy = orders_to_legacy(orders);
    // Must hold before the loop, which indexes `cases` by the position in `legacy`.
    ASSERT_EQ(legacy.size(), std::size(cases));
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        EXPECT_EQ(legacy[i].orderId, std::to_string(i)); // order kept
        EXPECT_EQ(legacy[i].totalValue, cases[i].second) << cases[i].first;
    }
}

TEST(Conversions, OrderFieldsAndJsonKeys) {
    NormalizedOrder o{.order_id = "v1-01",
                      .created_at = "2024-03-01T10:00:00.0000000+00:00",
                      .customer_name = "Ana",
                      .total_items = 3,
                      .total_value = 1250,
                      .payment_names = "Pix",
                      .status = "payment-denied"};
    // Comparing the dumped text rather than single fields pins the key names, their order and the
    // number formats: 1250 has to stay an integer count of cents.
    Json j = orders_to_legacy({o}).front();
    EXPECT_EQ(j.dump(),
              R"({"orderId":"v1-01","creationDate":"2024-03-01T10:00:00.0000000+00:00",)"
              R"("clientName":"Ana","totalItems":3,"totalValue":1250,"paymentNames":"Pix",)"
              R"("status":"payment-denied"})");
}

TEST(Conversions, DetailsKeepKeysOrderAndEveryField) {
    NormalizedDetails in;
    // "b" goes in before "a" on purpose: a container that sorted its keys would give them back the
    // other way round and fail both the first-key check and the dump.
    in.insert_or_assign("b", {.utm_source = "g",
                              .utm_medium = "cpc",
                              .utm_campaign = "bf",
                              .customer_id = "u1",
                              .email = "a@b.c",
                              .customer_name = "Ana",
                              .payment_authorized = true,
                              .payment_captured = false,
                              .items = {{.name = "Camisa",
                                         .ref = "R",
                                         .sku_id = "1",
                                         .product_id = "10",
                                         .quantity = 2,
                                         .unit_price = 49.9,
                                         .variation = "Cor: Azul"}},
                              .loss_reason = "x",
                              .is_lost = true,
                              .is_fraud = true,
                              .fraud_type = "s1 | s2",
                              .antifraud_status = "deny",
                              .antifraud_score = "87",
                              .antifraud_provider = "P",
                              .fraud_signals_count = 2});
    // A record with nothing set still writes every key, with "" or false or 0 or an empty list, so
    // a reader of the JSON need not test for missing keys.
    in.insert_or_assign("a", {});
    auto out = details_to_legacy(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.begin()->first, "b");
    EXPECT_EQ(
        details_to_json(out).dump(),
        R"({"b":{"s":"g","m":"cpc","c":"bf","user_id":"u1","email":"a@b.c","nome_cliente":"Ana",)"
        R"("aprovado":true,"capturado":false,"items":[{"nome":"Camisa","ref":"R","sku_id":"1",)"
        R"("product_id":"10","qtd":2,"preco_unit":49.9,"variacao":"Cor: Azul"}],"motivo_perda":"x",)"
        R"("perdido":true,"is_fraude":true,"fraude_tipo":"s1 | s2","af_status":"deny","af_score":"87",)"
        R"("af_provider":"P","sinais_count":2},"a":{"s":"","m":"","c":"","user_id":"","email":"",)"
        R"("nome_cliente":"","aprovado":false,"capturado":false,"items":[],"motivo_perda":"",)"
        R"("perdido":false,"is_fraude":false,"fraude_tipo":"","af_status":"","af_score":"",)"
        R"("af_provider":"","sinais_count":0}})");
    EXPECT_TRUE(details_to_legacy({}).empty());
}

TEST(Conversions, StockWithoutEanGivesEmptyEan) {
    std::vector<NormalizedStockItem> in = {
        {.sku_id = "1",
         .name = "A",
         .reference = "R",
         .ean = std::nullopt,
         .category = "C",
         .variation = "",
         .url = "/a/p",
         .price = 10,
         .price_from = 12,
         .quantity = 99999,
         .unlimited = true},
        {.sku_id = "2", .ean = "789", .price = 1, .kit_unverified = true}};
    // The first row has no ean at all and the second has one; the legacy row has a plain string,
    // so "absent" becomes "". The unlimited flag travels beside the quantity 99999 and is not
    // worked out again from it.
    auto out = stock_to_legacy(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sku_id, "1");
    EXPECT_EQ(out[0].ean, "");
    EXPECT_EQ(out[0].qtd, 99999);
    EXPECT_TRUE(out[0].unlimited);
    EXPECT_EQ(out[1].ean, "789");
    EXPECT_TRUE(out[1].kit_unverified);
    EXPECT_TRUE(stock_to_legacy({}).empty());
}

TEST(VtexConversions, ListEntryAndStockRow) {
    auto o = vtex_order_to_normalized(
        {.orderId = "v1", .totalValue = 12990, .status = "payment-denied"});
    EXPECT_EQ(o.total_value, 12990);
    EXPECT_EQ(o.status, "payment-denied");

    vtex::VtexStockRow kit;
    kit.sku_id = "K";
    kit.qtd = 0;
    kit.kit_unverified = true;
    // The kit's make-up is filled in as well, with two units of "A", while its quantity stays 0:
    // the mark that it could not be verified has to survive the conversion on its own.
    kit.is_kit = true;
    kit.kit_items = {{"A", 2}};
    auto s = vtex_stock_to_normalized(kit);
    EXPECT_TRUE(s.kit_unverified);
    ASSERT_TRUE(s.ean.has_value()); // the VTEX connector is the one that fills ean
    // Present but empty, unlike the nullopt of the stock test above: the row had no ean set, and
    // the conversion still fills the optional.
    EXPECT_EQ(*s.ean, "");
}
