/*
 * Pins down the figures and reporting helpers behind the order reports, without simulated stores
 * or a running job. Small builders make orders, items and details by hand; orders and their
 * details meet through the order id, the key of the details map. Amounts go in as cents and come
 * out in whole currency units, so 12345 must give 123.45. The tests cover product matching with
 * buyer counting, the day-by-day series and its date check, the remapping of a stage's progress
 * into its share of the job's, and the JSON keys each kind of result adds to a status answer.
 */
#include "common/dates.h"
#include "common/errors.h"
#include "jobs/order_reports.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace morvelta;
using namespace morvelta::jobs;

namespace {

LegacyOrder order(std::string id, std::string status, std::int64_t cents,
                  std::string created = "2025-03-01T10:00:00.0000000+00:00") {
    LegacyOrder o;
    o.orderId = std::move(id);
    o.status = std::move(status);
    o.totalValue = cents;
    o.creationDate = std::move(created);
    return o;
}

LegacyItem item(std::string sku, std::string ref, std::int64_t qtd = 1) {
    LegacyItem it;
    it.sku_id = std::move(sku);
    it.ref = std::move(ref);
    it.qtd = qtd;
    return it;
}

LegacyDetail detail(std::string user, std::string email, std::vector<LegacyItem> items) {
    LegacyDetail d;
    d.user_id = std::move(user);
    d.email = std::move(email);
    d.items = std::move(items);
    return d;
}

} // namespace

// Each case: one small store and the filters, with the three figures it must give.
TEST(ProductFigures, MatchingBuyersAndRevenue) {
    struct Case {
        const char *what;
        std::vector<LegacyOrder> orders;
        std::vector<std::pair<std::string, LegacyDetail>> details;
        std::vector<std::string> skus, eans;
        std::int64_t compras, usuarios;
        double rec;
    };
    // Figures traced for two rows. First row: abc and ABC both match, giving 2 purchases even
    // though one line has quantity 5, while the order's 12345 cents enter once, as 123.45 and not
    // 246.90. Buyer row: orders 1 and 2 share u1, order 3 falls back to a@x, orders 4 and 5 to
    // their own ids, so 4 buyers; order 1's e-mail doesn't merge it with order 3, because the user
    // id wins.
    const std::vector<Case> cases = {
        {"trimmed, lower-cased SKU; two lines of one order count 2, its value once",
         {order("1", "invoiced", 12345)},
         {{"1", detail("u1", "", {item("abc", "r"), item("ABC", "r2", 5), item("zzz", "r")})}},
         {"  ABC \t"},
         {},
         2,
         1,
         123.45},
        {"not invoiced: counted, no revenue",
         {order("1", "canceled", 5000), order("2", "invoiced", 1000)},
         {{"1", detail("u1", "", {item("abc", "")})}, {"2", detail("u2", "", {item("x", "")})}},
         {"abc"},
         {},
         1,
         1,
         0.0},
        {"EAN matches the item's ref, case-insensitive",
         {order("1", "invoiced", 999)},
         {{"1", detail("u1", "", {item("5", "7891234567890X")})}},
         {},
         {"7891234567890x"},
         1,
         1,
         9.99},
        {"item values are not trimmed",
         {order("1", "invoiced", 100)},
         {{"1", detail("u1", "", {item(" abc", ""), item("abc ", "")})}},
         {"abc"},
         {},
         0,
         0,
         0.0},
        {"an empty SKU filter never matches a sku_id, even one equal to an EAN",
         {order("1", "invoiced", 100)},
         {{"1", detail("u1", "", {item("789", "other")})}},
         {},
         {"789"},
         0,
         0,
         0.0},
        {"blank filter entries are dropped",
         {order("1", "invoiced", 100)},
         {{"1", detail("u1", "", {item("", ""), item(" ", " ")})}},
         {"", "  "},
         {" "},
         0,
         0,
         0.0},
        {"buyer: user id, else e-mail, else order id; repeated buyers count once",
         {order("1", "invoiced", 100), order("2", "invoiced", 200), order("3", "invoiced", 300),
          order("4", "invoiced", 400), order("5", "invoiced", 500)},
         {{"1", detail("u1", "a@x", {item("s", "")})},
          {"2", detail("u1", "b@x", {item("s", "")})},
          {"3", detail("", "a@x", {item("s", "")})},
          {"4", detail("", "", {item("s", "")})},
          {"5", detail("", "", {item("s", "")})}},
         {"S"},
         {},
         5,
         4,
         15.0},
        {"an order without detail has no items",
         {order("1", "invoiced", 100), order("2", "invoiced", 250)},
         {{"2", detail("u2", "", {item("s", "")})}},
         {"s"},
         {},
         1,
         1,
         2.5},
        {"SKU or EAN: either filter matches",
         {order("1", "invoiced", 1001), order("2", "invoiced", 2002)},
         {{"1", detail("u1", "", {item("s1", "")})}, {"2", detail("u2", "", {item("q", "E9")})}},
         {"s1"},
         {"e9"},
         2,
         2,
         30.03},
    };
    for (const Case &c : cases) {
        LegacyDetails details;
        for (const auto &[id, d] : c.details)
            details.insert_or_assign(id, d);
        // Orders and details are passed separately, so an order whose id is missing from the map
        // reaches the function as such and must count as one with no items.
        ProductFigures f = _figuras_produto(c.orders, details, c.skus, c.eans);
        EXPECT_EQ(f.total_compras, c.compras) << c.what;
        EXPECT_EQ(f.total_usuarios, c.usuarios) << c.what;
        EXPECT_DOUBLE_EQ(f.rec_capt, c.rec) << c.what;
    }
}

TEST(DailySeries, EveryDayOfThePeriodOverMonthEnds) {
    // The dates come in mixed shapes and count on the day they are written with. On 28 February
    // the cancelled order counts as an order but adds no revenue: 2 orders, 10.50. On 1 March 1 +
    // 2 cents give 0.03.
    const std::vector<LegacyOrder> orders = {
        order("1", "invoiced", 1050, "2025-02-28T23:59:00.0000000+00:00"),
        order("2", "canceled", 9999, "2025-02-28T01:00:00Z"),
        order("3", "invoiced", 1, "2025-03-01"),
        order("4", "invoiced", 2, "2025-03-01T05:00:00Z"),
        order("5", "invoiced", 700, "2025-03-05T05:00:00Z"), // outside the period
        order("6", "invoiced", 700, ""),                     // no creation date: skipped
    };
    // Both ends are included and days without orders stay in with zeros, hence 4 entries.
    auto s = _serie_diaria(orders, "2025-02-27", "2025-03-02");
    ASSERT_EQ(s.size(), 4u);
    const std::vector<std::string> days = {"2025-02-27", "2025-02-28", "2025-03-01", "2025-03-02"};
    const std::vector<std::int64_t> pedidos = {0, 2, 2, 0};
    const std::vector<double> faturado = {0.0, 10.5, 0.03, 0.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].data, days[i]);
        EXPECT_EQ(s[i].pedidos, pedidos[i]) << days[i];
        EXPECT_DOUBLE_EQ(s[i].faturado, faturado[i]) << days[i];
    }
    // The exact text also fixes the order of the keys: data, pedidos, faturado.
    EXPECT_EQ(Json(s[1]).dump(), R"({"data":"2025-02-28","pedidos":2,"faturado":10.5})");

    EXPECT_EQ(_serie_diaria({}, "2025-02-27", "2025-03-02").size(), 4u); // no orders
    EXPECT_EQ(_serie_diaria({}, "2024-02-28", "2024-03-01").size(), 3u); // leap day
    EXPECT_EQ(_serie_diaria({}, "2024-12-31", "2025-01-01").size(), 2u);
    EXPECT_EQ(_serie_diaria({}, "2025-03-01", "2025-03-01").size(), 1u);
    // A reversed period is not an error and gives an empty series; a day that doesn't exist or
    // isn't written as an ISO day throws instead.
    EXPECT_TRUE(_serie_diaria(orders, "2025-03-02", "2025-03-01").empty()); // first after last
    EXPECT_THROW(_serie_diaria({}, "2025-02-30", "2025-03-01"), InvalidArgumentError);
    EXPECT_THROW(_serie_diaria({}, "2025-03-01", "01/03/2025"), InvalidArgumentError);
}

TEST(DailySeries, IsoDayCheck) {
    // Form and calendar are both checked: fixed width, dashes, no leading space or time part, and
    // a day that exists, so 29 February passes in 2024 and fails in 2025.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2025-02-28", true},  {"2024-02-29", true},        {"2025-02-29", false},
        {"2025-04-31", false}, {"2025-13-01", false},       {"2025-00-10", false},
        {"2025-2-28", false},  {"2025-02-28T00:00", false}, {"", false},
        {"abcd-ef-gh", false}, {"2025/02/28", false},       {" 2025-02-28", false},
    };
    for (const auto &[s, ok] : cases)
        EXPECT_EQ(is_iso_day(s), ok) << "'" << s << "'";
}

TEST(StageSlice, PrefixesMessagesRescalesFractionsAndKeepsPings) {
    struct Call {
        std::optional<std::string> msg;
        std::optional<double> pct;
    };
    std::vector<Call> seen;
    ProgressCallback job_cb = [&](std::optional<std::string> m, std::optional<double> p) {
        seen.push_back({std::move(m), p});
    };
    // The pair is the start and the width of the slice, not its start and end: a stage's 0.5
    // becomes 0.46 + 0.5 * 0.35 = 0.635, and 1.0 becomes 0.81.
    ProgressCallback b = _fatia(job_cb, "[B] ", {0.46, 0.35});
    b(std::string("100 pedidos"), 0.5);
    // A call with neither part must still reach the job's callback, and stay empty rather than
    // carry a bare prefix.
    b(std::nullopt, std::nullopt);              // a ping
    b(std::string("aguardando"), std::nullopt); // message without fraction
    b(std::nullopt, 1.0);                       // fraction without message
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].msg, "[B] 100 pedidos");
    EXPECT_DOUBLE_EQ(*seen[0].pct, 0.46 + 0.5 * 0.35);
    EXPECT_FALSE(seen[1].msg);
    EXPECT_FALSE(seen[1].pct);
    EXPECT_EQ(seen[2].msg, "[B] aguardando");
    EXPECT_FALSE(seen[2].pct);
    EXPECT_FALSE(seen[3].msg);
    EXPECT_DOUBLE_EQ(*seen[3].pct, 0.81);

    // The stop signal raised by the job's callback travels through the slice.
    ProgressCallback stopping = [](std::optional<std::string>, std::optional<double>) {
        throw OperacaoCancelada{};
    };
    // A ping is enough to raise it: a slice that swallowed empty calls would leave a stop
    // unnoticed until the next message.
    EXPECT_THROW(_fatia(stopping, "[A] ", {0, 0.35})(std::nullopt, std::nullopt),
                 OperacaoCancelada);
}

TEST(OrderReportResults, StatusKeysOfEachKind) {
    // Sorted, so these checks compare which keys are present and not their order; the coverage
    // check further down looks at the order.
    auto keys = [](const JobResults &r) {
        Json out = Json::object();
        r.add_status_keys(out);
        std::vector<std::string> k;
        for (auto it = out.begin(); it != out.end(); ++it)
            k.push_back(it.key());
        std::sort(k.begin(), k.end());
        return k;
    };
    // Carries a detail, yet the expected keys hold no details: an extraction leaves them out of
    // its status answer.
    ExtractionResults ex;
    ex.orders = {order("1", "invoiced", 100)};
    ex.details.insert_or_assign("1", detail("u", "e", {}));
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(ex), (V{"cobertura", "orders", "stock"}));
    EXPECT_EQ(keys(ProductsByUserResults{}), (V{"cobertura", "details", "orders"}));
    EXPECT_EQ(keys(MonitorProductResults{}),
              (V{"cobertura", "details", "orders", "rec_capt", "total_compras", "total_usuarios"}));
    EXPECT_EQ(keys(ComparisonResults{}), (V{"a", "b", "serie_a", "serie_b"}));

    ComparisonResults cmp;
    cmp.a.orders = {order("9", "invoiced", 100)};
    Json out = Json::object();
    cmp.add_status_keys(out);
    EXPECT_EQ(out["a"]["orders"][0]["orderId"], "9");
    // Empty containers must still come out as an object and an array, not null.
    EXPECT_TRUE(out["a"]["utms"].is_object());
    EXPECT_TRUE(out["b"]["orders"].is_array());
    // each period carries its own coverage, in the order the page reads it
    cmp.cobertura_b.total_plataforma = 7;
    out = Json::object();
    cmp.add_status_keys(out);
    std::vector<std::string> cov_keys;
    for (auto it = out["b"]["cobertura"].begin(); it != out["b"]["cobertura"].end(); ++it)
        cov_keys.push_back(it.key());
    EXPECT_EQ(cov_keys, (V{"total_plataforma", "lidos", "janelas_divididas", "falhas_detalhes",
                           "falhas_emails", "falhas_estoque"}));
    // The 7 set on period b and the 0 on a show that the two coverages are separate.
    EXPECT_EQ(out["b"]["cobertura"]["total_plataforma"], 7);
    EXPECT_EQ(out["a"]["cobertura"]["total_plataforma"], 0);
}
