#include "common/errors.h"
#include "common/tests/support.h"
#include "harness.h"
#include "model/records.h"
#include "vtex/host.h"
#include "vtex/parse.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace morvelta;
using namespace morvelta::vtex;
using morvelta::vtex::testing::Parsed;

namespace {

std::vector<VtexStockRow> rows_of(const std::string &page) {
    Parsed p(page);
    std::vector<VtexStockRow> rows;
    append_catalogue_page(p.root, rows);
    return rows;
}

} // namespace

TEST(CataloguePage, BuildsRowsByTheItemRules) {
    auto rows = rows_of(R"([
      {"productName": "Camiseta", "productReference": "CAM", "linkText": "camiseta-azul",
       "categories": ["/Roupas/Camisetas/", "/Roupas/"],
       "items": [
         {"itemId": "1", "nameComplete": "Camiseta Azul G", "referenceId": [{"Key": "RefId", "Value": "CAM-AZ-G"}],
          "ean": "789", "variations": ["Cor", "Tamanho", "Vazio"], "Cor": ["Azul"], "Tamanho": "G", "Vazio": [],
          "sellers": [{"commertialOffer": {"Price": 49.904, "ListPrice": 59.9}}]},
         {"itemId": "2", "referenceId": [], "ean": null,
          "sellers": [{"commertialOffer": {"Price": 10, "ListPrice": null}}]},
         {"itemId": "3", "sellers": [{"commertialOffer": {"Price": 0, "ListPrice": 10}}]},
         {"itemId": "", "sellers": [{"commertialOffer": {"Price": 5}}]},
         {"itemId": "4", "sellers": []}
       ]},
      "not an object",
      {"productName": "Kit", "categories": [], "linkText": "",
       "items": [{"itemId": 9, "isKit": true, "referenceId": [{}],
                  "kitItems": [{"itemId": "1", "amount": 2}, {"itemId": "2", "amount": 0}, {"itemId": ""}],
                  "sellers": [{"commertialOffer": {"Price": 99.9, "ListPrice": 0}}]}]}
    ])");
    ASSERT_EQ(rows.size(), 3u);
    const auto &a = rows[0];
    EXPECT_EQ(a.sku_id, "1");
    EXPECT_EQ(a.nome, "Camiseta Azul G");
    EXPECT_EQ(a.referencia, "CAM-AZ-G");
    EXPECT_EQ(a.ean, "789");
    EXPECT_EQ(a.categoria, "Roupas"); // the last path's last segment
    EXPECT_EQ(a.variacao, "Cor: Azul | Tamanho: G");
    EXPECT_EQ(a.url, "/camiseta-azul/p");
    EXPECT_DOUBLE_EQ(a.preco, 49.9);
    EXPECT_DOUBLE_EQ(a.preco_de, 59.9);
    EXPECT_FALSE(a.is_kit);

    const auto &b = rows[1];
    EXPECT_EQ(b.nome, "Camiseta"); // no nameComplete key: the product's name
    EXPECT_EQ(b.referencia, "CAM");
    EXPECT_EQ(b.ean, "");
    EXPECT_EQ(b.preco_de, 0.0);

    const auto &kit = rows[2];
    EXPECT_EQ(kit.sku_id, "9");
    EXPECT_TRUE(kit.is_kit);
    EXPECT_EQ(kit.referencia, "");
    EXPECT_EQ(kit.url, "");
    EXPECT_EQ(kit.categoria, "");
    ASSERT_EQ(kit.kit_items.size(), 2u);
    EXPECT_EQ(kit.kit_items[0].sku_id, "1");
    EXPECT_EQ(kit.kit_items[0].amount, 2);
    EXPECT_EQ(kit.kit_items[1].amount, 1); // amount 0 counts as one
}

TEST(CataloguePage, CategoryIsLastPathsLastSegment) {
    const std::pair<const char *, const char *> cases[] = {
        {R"({"categories":["/Roupas/Camisetas/"]})", "Camisetas"},
        {R"({"categories":["/Roupas/Camisetas/", "/Roupas/"]})", "Roupas"},
        {R"({"categories":["Acessorios"]})", "Acessorios"},
        {R"({"categories":["//"]})", ""},
        {R"({"categories":[]})", ""},
        {R"({})", ""},
    };
    for (auto [json, expected] : cases) {
        Parsed p(json);
        EXPECT_EQ(category_of(p.root), expected) << json;
    }
}

TEST(CataloguePage, AnswerThatIsNotAListGivesNothing) {
    EXPECT_TRUE(rows_of(R"({"error":"x"})").empty());
}

// The search by product ids answers in its own order; the rows follow the ids asked for, and
// ids it does not answer add nothing.
TEST(CataloguePage, ProductsByIdKeepTheOrderAskedFor) {
    auto product = [](const char *id, const char *sku) {
        return std::string(R"({"productId":")") + id + R"(","items":[{"itemId":")" + sku +
               R"(","sellers":[{"commertialOffer":{"Price":10,"ListPrice":10}}]}]})";
    };
    Parsed p("[" + product("3", "30") + "," + product("1", "10") + "," + product("2", "20") + "]");
    std::vector<VtexStockRow> rows;
    append_catalogue_products(p.root, {"1", "9", "2", "3"}, rows);
    std::vector<std::string> skus;
    for (const auto &r : rows)
        skus.push_back(r.sku_id);
    EXPECT_EQ(skus, (std::vector<std::string>{"10", "20", "30"}));

    std::vector<std::string> ids;
    rows.clear();
    append_catalogue_page(p.root, rows, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(rows.size(), 3u);
}

TEST(ProductIdsPage, TotalAndIdsInAnswerOrder) {
    Parsed p(R"({"data":{"7":[70,71],"2":[20],"5":[]},"range":{"total":1234,"from":1,"to":3}})");
    ProductIdsPage page = parse_product_ids_page(p.root);
    EXPECT_EQ(page.total, 1234);
    EXPECT_EQ(page.product_ids, (std::vector<std::string>{"7", "2", "5"}));
    Parsed empty(R"({"error":"x"})");
    EXPECT_EQ(parse_product_ids_page(empty.root).total, 0);
    EXPECT_TRUE(parse_product_ids_page(empty.root).product_ids.empty());
}

TEST(Inventory, SumsFreeUnitsAndSeesUnlimited) {
    struct Case {
        const char *json;
        std::int64_t quantity;
        bool unlimited;
    };
    const Case cases[] = {
        {R"({"balance":[{"totalQuantity":10,"reservedQuantity":3},{"totalQuantity":2,"reservedQuantity":5}]})",
         7, false},
        {R"({"balance":[{"hasUnlimitedQuantity":true,"totalQuantity":0},{"totalQuantity":4,"reservedQuantity":null}]})",
         4, true},
        {R"({"balance":[]})", 0, false},
        {R"({})", 0, false},
    };
    for (const auto &c : cases) {
        Parsed p(c.json);
        auto e = parse_inventory(p.root);
        EXPECT_EQ(e.quantity, c.quantity) << c.json;
        EXPECT_EQ(e.unlimited, c.unlimited) << c.json;
    }
}

TEST(ResolveStock, KitsAndPlainSkus) {
    auto row = [](std::string id, bool kit, std::vector<KitItem> comps = {}) {
        VtexStockRow r;
        r.sku_id = std::move(id);
        r.is_kit = kit;
        r.kit_items = std::move(comps);
        return r;
    };
    std::vector<VtexStockRow> rows = {
        row("A", false),
        row("B", false),
        row("K1", true, {{"A", 2}, {"B", 1}}),    // 7 / 2 = 3, B unlimited imposes no bound
        row("K2", true, {{"B", 1}, {"B2", 1.9}}), // every component unlimited
        row("K3", true, {{"A", 1}, {"GONE", 1}}), // a component without stock entry
        row("K4", true),                          // a kit without components
        row("MISSING", false),
    };
    std::unordered_map<std::string, InventoryEntry> inv = {
        {"A", {7, false}}, {"B", {0, true}}, {"B2", {0, true}}};
    resolve_stock(rows, inv);

    auto check = [&](std::size_t i, std::int64_t qtd, bool unlimited, bool unverified) {
        EXPECT_EQ(rows[i].qtd, qtd) << rows[i].sku_id;
        EXPECT_EQ(rows[i].unlimited, unlimited) << rows[i].sku_id;
        EXPECT_EQ(rows[i].kit_unverified, unverified) << rows[i].sku_id;
    };
    check(0, 7, false, false);
    check(1, UNLIMITED_QTY, true, false);
    check(2, 3, false, false);
    check(3, UNLIMITED_QTY, true, false);
    check(4, 0, false, true);
    check(5, 0, false, true);
    check(6, 0, false, false);
}

TEST(Variations, PairsPerDimensionInAnswerOrder) {
    Parsed p(R"({"skus":[
        {"sku": 11, "dimensions": {"Cor": "Azul", "Tamanho": "G"}},
        {"sku": "", "skuId": "12", "dimensions": {"Cor": "", "Tamanho": "M"}},
        {"sku": "13", "dimensions": {"Cor": ""}},
        {"sku": "14", "dimensions": {}},
        {"dimensions": {"Cor": "Preto"}}
    ]})");
    std::unordered_map<std::string, std::string> out;
    parse_variations(p.root, out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["11"], "Cor: Azul | Tamanho: G");
    EXPECT_EQ(out["12"], "Tamanho: M");
    EXPECT_EQ(out["13"], "");
    EXPECT_FALSE(out.count("14"));
}

TEST(ResourcesHeader, TotalAfterTheLastSlash) {
    EXPECT_EQ(parse_resources_total(std::nullopt), 0);
    EXPECT_EQ(parse_resources_total("0-0/120"), 120);
    EXPECT_EQ(parse_resources_total("0-0/*"), 1000);
    EXPECT_EQ(parse_resources_total(""), 1000);
}

TEST(OrdersPage, DefaultsWhenFieldsAreAbsent) {
    Parsed empty(R"({})");
    auto p = parse_orders_page(empty.root);
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(p.pages, 1);
    EXPECT_TRUE(p.list.empty());

    Parsed full(
        R"({"list":[{"orderId":"v1","totalValue":12990,"status":"payment-denied","totalItems":2}],
                    "paging":{"total":1,"pages":1}})");
    p = parse_orders_page(full.root);
    ASSERT_EQ(p.list.size(), 1u);
    EXPECT_EQ(p.list[0].orderId, "v1");
    EXPECT_EQ(p.list[0].totalValue, 12990);
    EXPECT_EQ(p.list[0].status, "payment-denied");
    EXPECT_EQ(p.list[0].clientName, "");
}

TEST(EmailAnswer, FirstDocumentsEmail) {
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {R"([{"email":"a@b.com"},{"email":"c@d.com"}])", "a@b.com"},
        {R"([{"email":""}])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"email":"a@b.com"})", std::nullopt},
    };
    for (const auto &[json, expected] : cases) {
        Parsed p(json);
        EXPECT_EQ(parse_email_answer(p.root), expected) << json;
    }
}

TEST(Host, BaseUrlFromTemplateSettingOrDefault) {
    morvelta::test_support::unset_env(BASE_URL_SETTING);
    EXPECT_EQ(vtex_base_url("minhaloja"), "https://minhaloja.vtexcommercestable.com.br");
    EXPECT_EQ(vtex_base_url("loja", "http://127.0.0.1:8080/{account}/"),
              "http://127.0.0.1:8080/loja");
    morvelta::test_support::set_env(BASE_URL_SETTING, "http://{account}.example.test:9");
    EXPECT_EQ(vtex_base_url("loja"), "http://loja.example.test:9");
    morvelta::test_support::unset_env(BASE_URL_SETTING);
    for (const char *bad : {"", "evil.com/#", "a b", "loja@x", "-x"})
        EXPECT_THROW(vtex_base_url(bad), InvalidArgumentError) << bad;
}
