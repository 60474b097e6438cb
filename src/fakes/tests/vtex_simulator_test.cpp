/*
 * Tests the simulated VTEX store at two levels: VtexStore directly, for its generated data, and
 * VtexSimulator over HTTP, for paging, date filters, credentials, catalogue, stock and injected
 * faults. The generated records serve as the truth, so HTTP tests fetch JSON through the Vtex
 * client and compare it with the store inside the same simulator. Apart from the demo store, which
 * is checked against the current clock, stores are built from fixed seeds, which keeps the counts
 * repeatable. A simulator must be started before a client asks it anything, and scripted faults
 * stay in force until used up or cleared.
 */
#include "fakes/vtex_simulator.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

using namespace morvelta::simulador;
using namespace morvelta::fakes;
using nlohmann::json;

namespace {

// Encodes just the four characters that the date filter and the Master Data condition need; the
// rest goes through as is, so text with &, % or + must not be passed. For example a:[b TO c]
// becomes a%3A%5Bb%20TO%20c%5D.
std::string enc(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case ' ':
            out += "%20";
            break;
        case '[':
            out += "%5B";
            break;
        case ']':
            out += "%5D";
            break;
        case ':':
            out += "%3A";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Builds an order list request for one creation window. Only the filter is encoded, since the
// other values are plain text and numbers. Page and size go in unchecked, which lets the tests ask
// for page 0 or for 101 orders a page.
std::string list_path(const std::string &from_iso, const std::string &to_iso, int page,
                      int per_page = 100) {
    return std::string(VTEX_ORDERS_PATH) + "?orderBy=creationDate,desc&f_creationDate=" +
           enc("creationDate:[" + from_iso + " TO " + to_iso + "]") +
           "&per_page=" + std::to_string(per_page) + "&page=" + std::to_string(page);
}

// A client that sends the three headers of every VTEX read.
struct Vtex {
    explicit Vtex(const VtexServer &sim)
        : Vtex(sim, sim.options().app_key, sim.options().app_token) {}
    Vtex(const VtexServer &sim, const std::string &key, const std::string &token)
        : cli(sim.base_url()), headers{{"X-VTEX-API-AppKey", key},
                                       {"X-VTEX-API-AppToken", token},
                                       {"Accept", "application/json"}} {
        // Ten seconds keeps a hung answer from blocking the run; the fault test lowers this limit
        // through the public cli member.
        cli.set_read_timeout(10, 0);
    }
    // Works on a copy, so the extra headers last for one request. Headers is a multimap: insert
    // adds a second value for a name already there instead of replacing it.
    httplib::Result get(const std::string &path, httplib::Headers extra = {}) {
        httplib::Headers h = headers;
        h.insert(extra.begin(), extra.end());
        return cli.Get(path.c_str(), h);
    }
    // For answers whose status is known beforehand. It uses EXPECT and gives a null json on a lost
    // connection, because ASSERT cannot be used in a function that returns a value. A wrong status
    // is recorded and the body parsed anyway, so that body has to be JSON.
    json get_json(const std::string &path, int expected_status = 200) {
        auto r = get(path);
        if (!r)
            ADD_FAILURE() << "no answer for " << path;
        if (!r)
            return json();
        EXPECT_EQ(r->status, expected_status) << path << " " << r->body.substr(0, 200);
        return json::parse(r->body);
    }
    httplib::Client cli;
    httplib::Headers headers;
};

// The ten days match the window from 2024-03-01 to 2024-03-10T23:59:59.999Z that the list tests
// ask for, so such a window covers the whole store. Moving the period without moving those windows
// would change the totals they expect.
VtexStoreOptions small_store(int orders = 300, int skus = 80) {
    VtexStoreOptions o;
    o.seed = 42;
    o.orders = orders;
    o.skus = skus;
    o.period_from = "2024-03-01";
    o.period_to = "2024-03-10";
    return o;
}

} // namespace

TEST(VtexStore, SameSeedGivesTheSameStoreAndAnotherSeedAnother) {
    VtexStoreOptions o = small_store(500, 120);
    VtexStore a(o), b(o);
    o.seed = 43;
    VtexStore c(o);
    ASSERT_EQ(a.orders().size(), 500u);
    ASSERT_EQ(b.orders().size(), 500u);
    for (std::size_t i = 0; i < a.orders().size(); i += 37) {
        const auto &oa = a.orders()[i];
        EXPECT_EQ(oa.orderId, b.orders()[i].orderId);
        EXPECT_EQ(a.order_detail_json(oa.orderId), b.order_detail_json(oa.orderId));
        EXPECT_EQ(a.order_list_entry_json(oa), b.order_list_entry_json(b.orders()[i]));
    }
    EXPECT_EQ(a.search_json(0, 49), b.search_json(0, 49));
    EXPECT_EQ(a.real_emails(), b.real_emails());
    // Id and date are joined so that the stores count as different when either one differs.
    EXPECT_NE(a.orders()[0].orderId + a.orders()[0].creationDate,
              c.orders()[0].orderId + c.orders()[0].creationDate);
    EXPECT_NE(a.search_json(0, 49), c.search_json(0, 49));
}

TEST(VtexStore, LargeStoreHoldsEveryCaseTheClientMeets) {
    VtexStoreOptions o;
    o.seed = 7;
    o.orders = 20000;
    o.skus = 5000;
    VtexStore s(o);
    ASSERT_EQ(s.orders().size(), 20000u);
    // Creation order from oldest to newest is what lets other tests find the n-th newest order by
    // counting back from the end.
    EXPECT_TRUE(
        std::is_sorted(s.orders().begin(), s.orders().end(),
                       [](const auto &x, const auto &y) { return x.creation_ms < y.creation_ms; }));
    std::set<std::string> ids, statuses;
    for (const auto &ord : s.orders()) {
        ids.insert(ord.orderId);
        statuses.insert(ord.status);
        ASSERT_GE(ord.creation_ms, vtex_day_start_ms("2024-01-01"));
        ASSERT_LT(ord.creation_ms, vtex_day_start_ms("2024-02-01"));
    }
    EXPECT_EQ(ids.size(), 20000u) << "order ids must be unique";
    for (const char *st : {"invoiced", "canceled", "payment-pending", "payment-approved",
                           "handling", "ready-for-handling", "payment-denied", "window-to-cancel"})
        EXPECT_TRUE(statuses.count(st)) << st;

    int listed = 0, kits = 0, kits_without_items = 0, hidden = 0, no_inventory = 0, unlimited = 0,
        multi = 0, out_of_stock = 0, no_price = 0, no_seller = 0, over_reserved = 0;
    for (const auto &k : s.skus()) {
        listed += k.in_catalogue;
        hidden += !k.in_catalogue;
        kits += k.is_kit;
        kits_without_items += k.is_kit && k.kit_items.empty();
        no_inventory += !k.inventory_found;
        unlimited += k.unlimited();
        multi += k.warehouses.size() > 1;
        out_of_stock += !k.is_kit && !k.unlimited() && k.available() == 0;
        no_price += k.in_catalogue && k.price == 0;
        no_seller += !k.has_seller;
        for (const auto &w : k.warehouses)
            over_reserved += w.reserved > w.total;
    }
    // The option counts listed SKUs; hidden ones come on top, so skus() holds more than 5000.
    EXPECT_EQ(listed, 5000);
    for (int n : {kits, kits_without_items, hidden, no_inventory, unlimited, multi, out_of_stock,
                  no_price, no_seller, over_reserved})
        EXPECT_GT(n, 0);

    // Customers: masked in the orders, real in Master Data for most; some buy again.
    int with_real = 0;
    std::set<std::string> users;
    for (const auto &ord : s.orders()) {
        EXPECT_NE(ord.email_masked, ord.email_real);
        EXPECT_NE(ord.email_masked.find("@ct.vtex.com.br"), std::string::npos);
        // An empty email_real marks a customer without a Master Data document, so the sum counts
        // orders whose address can be looked up.
        with_real += !ord.email_real.empty();
        users.insert(ord.user_id);
    }
    EXPECT_GT(with_real, 16000);
    EXPECT_LT(with_real, 20000);
    EXPECT_LT(users.size(), 15000u);

    // The details of a sample: every cancellation and fraud shape shows up. The common ones
    // are read from parsed documents, the rare ones searched in the text of more of them.
    std::set<std::string> shapes;
    for (std::size_t i = 0; i < 400; ++i) {
        const json d = json::parse(s.order_detail_json(s.orders()[i].orderId));
        const auto &cd = d["cancellationData"];
        if (cd.is_object()) {
            // The key differs from its lower-case twin, which is searched in the text below.
            // value() gives null when it is missing, so is_string fails first and operator[],
            // which on a const object needs an existing key, is not reached.
            if (cd.value("Reason", json()).is_string() && !cd["Reason"].get<std::string>().empty())
                shapes.insert("Reason");
            if (cd.contains("CancellationSource"))
                shapes.insert("CancellationSource");
            // There is no contains test here: a const lookup requires the key, so the store must
            // write RequestedByUser in each sampled cancellation.
            if (cd["RequestedByUser"] == true)
                shapes.insert("RequestedByUser");
        }
        for (const auto &t : d["paymentData"]["transactions"]) {
            for (const auto &p : t["payments"]) {
                const auto &c = p["connectorResponses"];
                if (c.contains("Message"))
                    shapes.insert("Message");
                if (c.contains("message"))
                    shapes.insert("message");
                const std::string cs = c.value("status", "");
                if (cs == "denied" || cs == "refused" || cs == "declined")
                    shapes.insert("refused");
                if (p.contains("antifraudData"))
                    shapes.insert(p["antifraudData"].contains("Score") ? "af:Score" : "af:score");
            }
        }
        if (d["riskData"].is_object())
            shapes.insert("risk");
        if (d["openTextField"].is_object())
            shapes.insert("note");
        if (d["marketingData"].is_object())
            shapes.insert("utm");
        // A null sellingPrice does not equal 0, so it is not taken for a gift; it has a shape of
        // its own below.
        for (const auto &it : d["items"])
            if (it["sellingPrice"] == 0)
                shapes.insert("gift");
    }
    // These needles depend on compact output with no space after a colon, and the antifraud ones
    // on status being the first key. A change of serialisation or key order breaks the search even
    // when the data is right.
    const std::vector<std::pair<std::string, std::string>> rare = {
        {"reason", "\"reason\":\""},
        {"cancellationSource", "\"cancellationSource\":\""},
        {"PaymentNotification", "\"RequestedByPaymentNotification\":true"},
        {"af:review", "\"antifraudData\":{\"status\":\"review\""},
        {"af:deny", "\"antifraudData\":{\"status\":\"deny\""},
        {"sellingPrice:null", "\"sellingPrice\":null"},
        {"no-userProfileId", "\"userProfileId\":null"},
        {"fraud-note", "chargeback"},
    };
    for (std::size_t i = 0; i < 2500; ++i) {
        const std::string text = s.order_detail_json(s.orders()[i].orderId);
        for (const auto &[name, needle] : rare)
            if (text.find(needle) != std::string::npos)
                shapes.insert(name);
        // Counts the transactions by their id key, moving one character past each hit so that the
        // search goes on. Three or more in one order count as the attempts shape.
        std::size_t transactions = 0;
        for (auto at = text.find("\"transactionId\""); at != std::string::npos;
             at = text.find("\"transactionId\"", at + 1))
            ++transactions;
        if (transactions >= 3)
            shapes.insert("attempts");
    }
    for (const char *want : {"Reason",
                             "reason",
                             "CancellationSource",
                             "cancellationSource",
                             "RequestedByUser",
                             "PaymentNotification",
                             "Message",
                             "message",
                             "refused",
                             "af:Score",
                             "af:score",
                             "af:review",
                             "af:deny",
                             "attempts",
                             "risk",
                             "note",
                             "fraud-note",
                             "utm",
                             "sellingPrice:null",
                             "gift",
                             "no-userProfileId"})
        EXPECT_TRUE(shapes.count(want)) << want;
}

TEST(VtexSimulator, OrderListServesThirtyPagesNewestFirstThenErrors) {
    auto o = small_store(2500, 40);
    VtexSimulator sim(o);
    sim.start();
    Vtex v(sim);
    const std::string a = "2024-03-01T00:00:00.000Z", b = "2024-03-10T23:59:59.999Z";

    auto first = v.get(list_path(a, b, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_header_value("Content-Type"), "application/json; charset=utf-8");
    std::vector<std::string> seen;
    // Starts at the largest value so that the first order passes. It is carried over from page to
    // page, which checks the order across page borders too.
    std::int64_t last_ms = std::numeric_limits<std::int64_t>::max();
    for (int page = 1; page <= 25; ++page) {
        const json j = v.get_json(list_path(a, b, page));
        EXPECT_EQ(j["paging"]["total"], 2500);
        EXPECT_EQ(j["paging"]["pages"], 25);
        EXPECT_EQ(j["paging"]["currentPage"], page);
        EXPECT_EQ(j["paging"]["perPage"], 100);
        ASSERT_EQ(j["list"].size(), 100u) << "page " << page;
        for (const auto &e : j["list"]) {
            for (const char *k : {"orderId", "creationDate", "clientName", "totalItems",
                                  "totalValue", "paymentNames", "status"})
                EXPECT_TRUE(e.contains(k)) << k;
            const auto *truth = sim.store().order(e["orderId"]);
            ASSERT_NE(truth, nullptr);
            // Equal times are allowed, since two orders can share a millisecond.
            EXPECT_LE(truth->creation_ms, last_ms) << "newest first";
            last_ms = truth->creation_ms;
            EXPECT_EQ(e["totalValue"], truth->totalValue);
            EXPECT_EQ(e["creationDate"], truth->creationDate);
            seen.push_back(e["orderId"]);
        }
    }
    std::set<std::string> unique(seen.begin(), seen.end());
    // 25 pages of 100 give 2500 entries, so 2500 different ids prove that paging neither repeats
    // nor skips an order.
    EXPECT_EQ(unique.size(), 2500u);

    // Past the last page but within the platform's limit: an empty list; from page 31: 400.
    EXPECT_TRUE(v.get_json(list_path(a, b, 26))["list"].empty());
    EXPECT_TRUE(v.get_json(list_path(a, b, 30))["list"].empty());
    for (int page : {31, 32, 100}) {
        auto r = v.get(list_path(a, b, page));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << page;
        EXPECT_NE(r->body.find("Max page exceed ( 30 )"), std::string::npos);
    }
    for (const auto &bad : {list_path(a, b, 1, 101), list_path(a, b, 0)}) {
        auto r = v.get(bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
}

TEST(VtexSimulator, LargeWindowReportsItsTotalButServesOnlyThirtyPages) {
    // 3500 orders make 35 pages, but 30 pages of 100 reach only the newest 3000. The oldest 500
    // can be listed only through a narrower window.
    auto o = small_store(3500, 20);
    VtexSimulator sim(o);
    sim.start();
    Vtex v(sim);
    const std::string a = "2024-03-01T00:00:00.000Z", b = "2024-03-10T23:59:59.999Z";
    const json p1 = v.get_json(list_path(a, b, 1));
    EXPECT_EQ(p1["paging"]["total"], 3500);
    EXPECT_EQ(p1["paging"]["pages"], 35);
    const json p30 = v.get_json(list_path(a, b, 30));
    ASSERT_EQ(p30["list"].size(), 100u);
    // page 30 holds the 2,901st to 3,000th newest orders
    const auto &all = sim.store().orders();
    // The store runs oldest first and the list newest first, so the n-th newest is at size minus
    // n: page 30 starts at 29 * 100 + 1 = 2901, index 599, and ends at 3000, index 500.
    EXPECT_EQ(p30["list"][0]["orderId"], all[all.size() - 2901].orderId);
    EXPECT_EQ(p30["list"][99]["orderId"], all[all.size() - 3000].orderId);
    auto r31 = v.get(list_path(a, b, 31));
    ASSERT_TRUE(r31);
    EXPECT_EQ(r31->status, 400);
}

TEST(VtexSimulator, DateFilterIsInclusiveToTheMillisecond) {
    const std::int64_t t = vtex_day_start_ms("2024-03-01") + 12 * 3'600'000;
    VtexStoreOptions o = small_store();
    // The seven times surround the edges of the one-second window t to t + 999, with one order
    // just before it and two sharing the millisecond just after. The whole-day case finds exactly
    // these seven, though small_store asks for 300 orders.
    o.creation_times_ms = {t - 1, t, t + 1, t + 998, t + 999, t + 1000, t + 1000};
    VtexSimulator sim(o);
    sim.start();
    Vtex v(sim);

    // total is the number of orders the window must find. For t to t + 999 these are t, t + 1, t +
    // 998 and t + 999, while t - 1 and both at t + 1000 stay out. In the last case 0.9999 ms is
    // cut to 0; rounded up, it would let in t + 1 and give 2.
    struct Case {
        std::string from, to;
        int total;
    } cases[] = {
        {vtex_iso_ms(t), vtex_iso_ms(t + 999), 4}, // both ends included
        {vtex_iso_ms(t + 1), vtex_iso_ms(t + 998), 2},
        {vtex_iso_ms(t + 1000), vtex_iso_ms(t + 1000), 2}, // two orders in one millisecond
        {vtex_iso_ms(t + 1001), vtex_iso_ms(t + 5000), 0},
        {"2024-03-01T00:00:00.000Z", "2024-03-01T23:59:59.999Z", 7},
        {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00.0009999Z", 1}, // sub-millisecond dropped
    };
    for (const auto &c : cases) {
        const json j = v.get_json(list_path(c.from, c.to, 1));
        EXPECT_EQ(j["paging"]["total"], c.total) << c.from << " " << c.to;
        EXPECT_EQ(j["list"].size(), static_cast<std::size_t>(c.total));
        const auto window = parse_creation_filter("creationDate:[" + c.from + " TO " + c.to + "]");
        ASSERT_TRUE(window);
        EXPECT_EQ(sim.store().orders_between(window->first, window->second).size(),
                  static_cast<std::size_t>(c.total));
    }
    // Refused in turn: dates without a time, ends that are not dates, another field name, and a
    // single moment in place of a range.
    for (const char *bad : {"creationDate:[2024-03-01 TO 2024-03-02]", "creationDate:[x TO y]",
                            "lastChange:[2024-03-01T00:00:00.000Z TO 2024-03-02T00:00:00.000Z]",
                            "creationDate:2024-03-01T00:00:00.000Z"}) {
        auto r = v.get(std::string(VTEX_ORDERS_PATH) + "?f_creationDate=" + enc(bad) +
                       "&per_page=100&page=1");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
    EXPECT_EQ(vtex_iso_ms(vtex_day_start_ms("2024-03-01")), "2024-03-01T00:00:00.000Z");
    EXPECT_THROW(vtex_day_start_ms("2024-3-1"), std::invalid_argument);
}

TEST(VtexSimulator, CredentialsAreCheckedOnEveryEndpoint) {
    auto o = small_store(50, 20);
    // Set before the simulator is built from o. This key goes with the ordinary token and may read
    // the catalogue, but gets 403 on orders, inventory and Master Data.
    o.limited_app_key = "vtexappkey-somente-catalogo";
    VtexSimulator sim(o);
    sim.start();
    const std::string detail =
        std::string(VTEX_ORDERS_PATH) + "/" + sim.store().orders()[0].orderId;
    const std::string search = std::string(VTEX_SEARCH_PATH) + "?_from=0&_to=0";
    const std::string inv = std::string(VTEX_INVENTORY_PATH) + "1";
    const std::string md = std::string(VTEX_MASTER_DATA_CL_PATH) + "?_fields=email&_where=userId=x";
    const std::string list = list_path("2024-03-01T00:00:00.000Z", "2024-03-10T23:59:59.999Z", 1);
    const std::string key = o.app_key, token = o.app_token;

    // 401 stands for a pair that is not recognised, with a wrong or empty half, and 403 for a
    // known key without the right to that endpoint. The search expects 206 because it answers with
    // a range of the catalogue.
    struct Case {
        std::string key, token, path;
        int status;
    } cases[] = {
        {key, token, list, 200},
        {key, token, detail, 200},
        {key, token, search, 206},
        {key, token, inv, 200},
        {key, token, md, 200},
        {"", "", list, 401},
        {key, "wrong", list, 401},
        {"other", token, detail, 401},
        {key, "", search, 401},
        {"", token, inv, 401},
        {o.limited_app_key, token, list, 403},
        {o.limited_app_key, token, inv, 403},
        {o.limited_app_key, token, md, 403},
        {o.limited_app_key, token, search, 206},
    };
    for (const auto &c : cases) {
        Vtex v(sim, c.key, c.token);
        auto r = v.get(c.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.key << " / " << c.token << " " << c.path;
    }
    // Credentials can change under a running store.
    sim.set_credentials("novachave", "novotoken");
    // old_pair takes its values from options(), which must still give the first pair after
    // set_credentials for the 401 to come.
    Vtex old_pair(sim), new_pair(sim, "novachave", "novotoken");
    EXPECT_EQ(old_pair.get(list)->status, 401);
    EXPECT_EQ(new_pair.get(list)->status, 200);
}

TEST(VtexSimulator, AnyAccountIsServedWithOrWithoutAPathSegment) {
    VtexSimulator sim(small_store(30, 10));
    sim.start();
    Vtex v(sim);
    const auto &ord = sim.store().orders()[3];
    const json bare = v.get_json(std::string(VTEX_ORDERS_PATH) + "/" + ord.orderId);
    const json prefixed =
        v.get_json("/outraloja" + std::string(VTEX_ORDERS_PATH) + "/" + ord.orderId);
    EXPECT_EQ(bare, prefixed);
    auto r = v.get(std::string(VTEX_ORDERS_PATH) + "/" + ord.orderId,
                   {{"Host", "outraloja.vtexcommercestable.com.br"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto missing = v.get(std::string(VTEX_ORDERS_PATH) + "/1-01");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(VtexSimulator, OrderDetailHasTheFieldsTheClientReadsAndAgreesWithTheList) {
    VtexSimulator sim(small_store(400, 60));
    sim.start();
    Vtex v(sim);
    // emplace ignores a status already present, so the map keeps the earliest order of each one.
    // The pointers go into the store's own list and stay valid while sim lives and that list is
    // not changed.
    std::map<std::string, const VtexOrderTruth *> first_of_status;
    for (const auto &o : sim.store().orders())
        first_of_status.emplace(o.status, &o);
    EXPECT_GE(first_of_status.size(), 6u);
    for (const auto &[status, ordp] : first_of_status) {
        SCOPED_TRACE(status);
        const VtexOrderTruth &ord = *ordp;
        const json d = v.get_json(std::string(VTEX_ORDERS_PATH) + "/" + ord.orderId);
        EXPECT_EQ(d["orderId"], ord.orderId);
        EXPECT_EQ(d["status"], ord.status);
        EXPECT_EQ(d["value"], ord.totalValue);
        EXPECT_TRUE(d["marketingData"].is_null() || d["marketingData"].contains("utmSource"));
        const auto &cp = d["clientProfileData"];
        for (const char *k : {"id", "email", "firstName", "lastName", "userProfileId"})
            EXPECT_TRUE(cp.contains(k)) << k;
        EXPECT_EQ(cp["email"], ord.email_masked);
        EXPECT_EQ(cp["firstName"].get<std::string>() + " " + cp["lastName"].get<std::string>(),
                  ord.clientName);
        // A null userProfileId, one of the generated shapes, makes id the customer's key, and a
        // client has to fall back in the same way.
        EXPECT_EQ(cp["userProfileId"].is_null() ? cp["id"] : cp["userProfileId"], ord.user_id);
        // ASSERT stops here on a mismatch, because the loop below indexes the JSON by the store's
        // item count.
        ASSERT_EQ(d["items"].size(), ord.items.size());
        std::int64_t sum = 0;
        int qty = 0;
        for (std::size_t k = 0; k < ord.items.size(); ++k) {
            const auto &it = d["items"][k];
            for (const char *f :
                 {"quantity", "sellingPrice", "price", "name", "refId", "id", "productId"})
                EXPECT_TRUE(it.contains(f)) << f;
            EXPECT_EQ(it["id"], ord.items[k].sku_id);
            EXPECT_EQ(it["productId"], ord.items[k].product_id);
            // A null sellingPrice falls back to price, while 0 is a real price for a gift and must
            // not. Two units at 1500 add 3000; a gift adds 0.
            const std::int64_t unit = it["sellingPrice"].is_null()
                                          ? it["price"].get<std::int64_t>()
                                          : it["sellingPrice"].get<std::int64_t>();
            sum += unit * it["quantity"].get<int>();
            qty += it["quantity"].get<int>();
        }
        EXPECT_EQ(qty, ord.totalItems);
        EXPECT_LE(sum, ord.totalValue); // plus shipping
        for (const char *k : {"authorizedDate", "invoicedDate", "cancellationData", "riskData",
                              "openTextField", "statusTrack", "paymentData"})
            EXPECT_TRUE(d.contains(k)) << k;
        // Holds in both directions: a canceled order must have the object, and an order in another
        // status must not.
        EXPECT_EQ(d["cancellationData"].is_object(), ord.status == "canceled");
        if (ord.status == "invoiced") {
            EXPECT_FALSE(d["authorizedDate"].is_null());
        }
        if (ord.status == "payment-denied") {
            EXPECT_TRUE(d["authorizedDate"].is_null());
        }
        ASSERT_FALSE(d["paymentData"]["transactions"].empty());
        for (const auto &t : d["paymentData"]["transactions"])
            for (const auto &p : t["payments"]) {
                EXPECT_TRUE(p.contains("status"));
                EXPECT_TRUE(p["connectorResponses"].is_object());
            }
        EXPECT_FALSE(d["statusTrack"].empty());
        EXPECT_TRUE(d["statusTrack"][0].contains("description"));
    }
}

TEST(VtexSimulator, MasterDataHoldsTheRealEmails) {
    VtexSimulator sim(small_store(300, 20));
    sim.start();
    Vtex v(sim);
    int found = 0, missing = 0;
    for (std::size_t i = 0; i < sim.store().orders().size(); i += 5) {
        const auto &ord = sim.store().orders()[i];
        auto r = v.get(std::string(VTEX_MASTER_DATA_CL_PATH) +
                           "?_fields=email&_where=userId=" + ord.user_id,
                       {{"REST-Range", "resources=0-1"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        const json docs = json::parse(r->body);
        ASSERT_TRUE(docs.is_array());
        // A customer without a document gets an empty list with status 200, not 404, so a client
        // has to look at the length.
        if (ord.email_real.empty()) {
            EXPECT_TRUE(docs.empty());
            ++missing;
        } else {
            ASSERT_EQ(docs.size(), 1u);
            EXPECT_EQ(docs[0]["email"], ord.email_real);
            EXPECT_EQ(docs[0].size(), 1u) << "only the fields asked for";
            ++found;
        }
        EXPECT_FALSE(r->get_header_value("REST-Content-Range").empty());
    }
    EXPECT_GT(found, 0);
    // A condition that is not of the field=value form is refused instead of matching nobody, which
    // a client could mistake for a missing customer.
    auto bad = v.get(std::string(VTEX_MASTER_DATA_CL_PATH) +
                     "?_fields=email&_where=" + enc("email is null"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    (void)missing;
}

TEST(VtexSimulator, CatalogueCountRangesAndItemFields) {
    VtexSimulator sim(small_store(20, 130));
    sim.start();
    Vtex v(sim);
    const int total = sim.store().catalogue_size();
    // Asking for a single product is the cheap way to learn the total, which follows the slash in
    // the resources header.
    auto count = v.get(std::string(VTEX_SEARCH_PATH) + "?_from=0&_to=0");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->status, 206);
    EXPECT_EQ(count->get_header_value("resources"), "0-0/" + std::to_string(total));

    int items = 0;
    std::set<std::string> products;
    for (int from = 0; from < total; from += 50) {
        // Both ends are inclusive, so 0 to 49 is a full page of 50. The last page is cut at total
        // - 1: with 120 products it would run from 100 to 119 and hold 20.
        const int to = std::min(from + 49, total - 1);
        const json page =
            v.get_json(std::string(VTEX_SEARCH_PATH) + "?_from=" + std::to_string(from) +
                           "&_to=" + std::to_string(to),
                       206);
        ASSERT_EQ(page.size(), static_cast<std::size_t>(to - from + 1));
        for (const auto &p : page) {
            products.insert(p["productId"]);
            for (const char *k :
                 {"productName", "productReference", "categories", "linkText", "items"})
                EXPECT_TRUE(p.contains(k)) << k;
            for (const auto &it : p["items"]) {
                ++items;
                const auto *truth = sim.store().sku(it["itemId"]);
                ASSERT_NE(truth, nullptr);
                EXPECT_EQ(it["nameComplete"], truth->name);
                EXPECT_EQ(it["referenceId"][0]["Value"], truth->ref);
                EXPECT_TRUE(it.contains("ean"));
                EXPECT_EQ(it["isKit"], truth->is_kit);
                EXPECT_EQ(it["kitItems"].size(), truth->kit_items.size());
                if (truth->has_seller) {
                    EXPECT_DOUBLE_EQ(it["sellers"][0]["commertialOffer"]["Price"].get<double>(),
                                     truth->price);
                    EXPECT_TRUE(it["sellers"][0]["commertialOffer"].contains("ListPrice"));
                } else {
                    EXPECT_TRUE(it["sellers"].empty());
                }
                ASSERT_EQ(it["variations"].size(), truth->dimensions.size());
                // The value of a dimension is not read from variations but from a key of the item
                // named after it, which holds a list.
                for (const auto &[name, value] : truth->dimensions)
                    EXPECT_EQ(it[name][0], value);
            }
        }
    }
    // The page sizes add up to total, so a product repeated on two pages would leave this set too
    // small.
    EXPECT_EQ(products.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(items, 130);
    auto too_wide = v.get(std::string(VTEX_SEARCH_PATH) + "?_from=0&_to=50");
    ASSERT_TRUE(too_wide);
    EXPECT_EQ(too_wide->status, 400);
    // Beyond the end: an empty list; past the platform's cap on _from: 400.
    EXPECT_TRUE(v.get_json(std::string(VTEX_SEARCH_PATH) + "?_from=2500&_to=2549", 206).empty());
    auto capped = v.get(std::string(VTEX_SEARCH_PATH) + "?_from=2550&_to=2599");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->status, 400);
    EXPECT_NE(capped->body.find("can't be greater than 2500"), std::string::npos);
}

TEST(VtexSimulator, InventoryAndVariationsAgreeWithTheStockTruth) {
    VtexSimulator sim(small_store(20, 400));
    sim.start();
    Vtex v(sim);
    int checked = 0, not_found = 0;
    for (const auto &sku : sim.store().skus()) {
        auto r = v.get(std::string(VTEX_INVENTORY_PATH) + sku.sku_id);
        ASSERT_TRUE(r);
        // SKUs without an inventory record answer 404, which is kept apart from a record with zero
        // stock. For plain SKUs expected_stock turns both into 0.
        if (!sku.inventory_found) {
            EXPECT_EQ(r->status, 404) << sku.sku_id;
            ++not_found;
            continue;
        }
        ASSERT_EQ(r->status, 200);
        const json inv = json::parse(r->body);
        bool unlimited = false;
        std::int64_t qty = 0;
        // Unlimited warehouses set the flag and add nothing to qty. In the others a reservation
        // above the total counts as 0: 5 in stock with 8 reserved gives 0, not -3, so it cannot
        // eat into another warehouse.
        for (const auto &w : inv["balance"]) {
            for (const char *k : {"hasUnlimitedQuantity", "totalQuantity", "reservedQuantity"})
                EXPECT_TRUE(w.contains(k)) << k;
            if (w["hasUnlimitedQuantity"] == true)
                unlimited = true;
            else
                qty += std::max<std::int64_t>(w["totalQuantity"].get<std::int64_t>() -
                                                  w["reservedQuantity"].get<std::int64_t>(),
                                              0);
        }
        EXPECT_EQ(unlimited, sku.unlimited());
        EXPECT_EQ(qty, sku.available());
        ++checked;
    }
    EXPECT_GT(checked, 300);

    // The stock truth of plain SKUs is what the inventory answers give.
    for (const auto &row : sim.store().expected_stock()) {
        const auto *s = sim.store().sku(row.sku_id);
        ASSERT_NE(s, nullptr);
        // SKUs without a price must have no row here, so a row implies a price above 0.
        ASSERT_GT(s->price, 0);
        if (s->is_kit)
            continue;
        EXPECT_FALSE(row.kit_unverified);
        EXPECT_EQ(row.unlimited, s->inventory_found && s->unlimited());
        // The order of the choices matters: no inventory record gives 0 first, then unlimited
        // stock gives 99999, and only then does the counted quantity apply.
        EXPECT_EQ(row.qtd, !s->inventory_found ? 0 : s->unlimited() ? 99999 : s->available());
    }

    // p.skus holds positions in skus(), not ids, and the answer must list them in the same order.
    for (const auto &p : sim.store().products()) {
        const json var = v.get_json(std::string(VTEX_VARIATIONS_PATH) + p.product_id);
        ASSERT_EQ(var["skus"].size(), p.skus.size());
        for (std::size_t k = 0; k < p.skus.size(); ++k) {
            const auto &truth = sim.store().skus()[static_cast<std::size_t>(p.skus[k])];
            EXPECT_EQ(std::to_string(var["skus"][k]["sku"].get<long long>()), truth.sku_id);
            const auto &dims = var["skus"][k]["dimensions"];
            ASSERT_EQ(dims.size(), truth.dimensions.size());
            for (const auto &[name, value] : truth.dimensions)
                EXPECT_EQ(dims[name], value);
        }
    }
    auto unknown = v.get(std::string(VTEX_VARIATIONS_PATH) + "999999");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST(VtexSimulator, KitTruthFollowsItsComponents) {
    VtexStore s(small_store(10, 1500));
    int kits = 0, unverified = 0, bounded = 0;
    for (const auto &row : s.expected_stock()) {
        const auto *k = s.sku(row.sku_id);
        if (!k->is_kit)
            continue;
        ++kits;
        // A kit without components cannot be checked and counts as missing from the start. That
        // branch must come first below, because all_unlimited is still true for such a kit and
        // would lead to 99999.
        bool missing = k->kit_items.empty();
        std::int64_t bound = std::numeric_limits<std::int64_t>::max();
        bool all_unlimited = true;
        for (const auto &[id, amount] : k->kit_items) {
            const auto *c = s.sku(id);
            // A component that is unknown or has no inventory record makes the whole kit
            // unverified, whatever the others hold.
            if (!c || !c->inventory_found)
                missing = true;
            else if (!c->unlimited()) {
                all_unlimited = false;
                // Whole kits only: 7 pieces at 2 a kit make 3. The scarcest component decides, so
                // with another allowing 5 the result stays 3. Unlimited components set no bound.
                bound = std::min(bound, c->available() / amount);
            }
        }
        EXPECT_EQ(row.kit_unverified, missing) << row.sku_id;
        if (missing) {
            ++unverified;
            EXPECT_EQ(row.qtd, 0);
        } else if (all_unlimited) {
            EXPECT_EQ(row.qtd, 99999);
            EXPECT_TRUE(row.unlimited);
        } else {
            ++bounded;
            EXPECT_EQ(row.qtd, bound);
        }
    }
    EXPECT_GT(kits, 5);
    EXPECT_GT(unverified, 0);
    EXPECT_GT(bounded, 0);
}

TEST(VtexSimulator, ScriptedFaults) {
    VtexSimulator sim(small_store(250, 10));
    sim.start();
    Vtex v(sim);
    const std::string a = "2024-03-01T00:00:00.000Z", b = "2024-03-10T23:59:59.999Z";
    const std::string detail =
        std::string(VTEX_ORDERS_PATH) + "/" + sim.store().orders()[0].orderId;

    // The two faults are queued by endpoint, each with its own count, so the list requests use up
    // the two 429 answers and leave the three 503 for the detail.
    sim.throttle(VTEX_ORDER_LIST_RE, 2, "7");
    sim.fail(VTEX_ORDER_DETAIL_RE, 3, 503);
    for (int k = 0; k < 2; ++k) {
        auto r = v.get(list_path(a, b, 1));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 429);
        EXPECT_EQ(r->get_header_value("Retry-After"), "7");
    }
    EXPECT_EQ(v.get(list_path(a, b, 1))->status, 200);
    for (int expected : {503, 503, 503, 200})
        EXPECT_EQ(v.get(detail)->status, expected);

    // A given page fails for every window until cleared; another only once.
    sim.fail_order_page(2, 400);
    sim.fail_order_page(3, 500, 1);
    EXPECT_EQ(v.get(list_path(a, b, 2))->status, 400);
    EXPECT_EQ(v.get(list_path(a, "2024-03-05T00:00:00.000Z", 2))->status, 400);
    EXPECT_EQ(v.get(list_path(a, b, 1))->status, 200);
    EXPECT_EQ(v.get(list_path(a, b, 3))->status, 500);
    EXPECT_EQ(v.get(list_path(a, b, 3))->status, 200);

    // An answer slower than the client's time limit, and a cut connection.
    sim.stall(VTEX_ORDER_DETAIL_RE, 1, 20);
    // Seconds and microseconds: 200,000 is 0.2 s, a limit the stalled answer must miss. httplib
    // then returns an empty Result, which reads as false.
    v.cli.set_read_timeout(0, 200'000);
    EXPECT_FALSE(v.get(detail));
    // The longer limit is set back first, so the next failure comes from the cut connection and
    // not from the time limit.
    v.cli.set_read_timeout(10, 0);
    sim.drop(VTEX_ORDER_DETAIL_RE, 1);
    EXPECT_FALSE(v.get(detail));
    EXPECT_EQ(v.get(detail)->status, 200);

    // Random instability at full rate, then cleared.
    sim.set_faults({.rate_429 = 0, .rate_5xx = 1.0});
    EXPECT_EQ(v.get(detail)->status, 503);
    // A new call replaces the former rates: rate_5xx goes back to 0, and each request now gets
    // 429.
    sim.set_faults({.rate_429 = 1.0, .rate_5xx = 0, .retry_after = "3"});
    auto t = v.get(detail);
    EXPECT_EQ(t->status, 429);
    EXPECT_EQ(t->get_header_value("Retry-After"), "3");
    // Also lifts the fault on page 2, which had no count and would otherwise still answer 400.
    sim.clear_faults();
    EXPECT_EQ(v.get(list_path(a, b, 2))->status, 200);
    EXPECT_EQ(v.get(detail)->status, 200);
}

TEST(VtexSimulator, RandomFaultsHitRoughlyTheirShare) {
    auto o = small_store(20, 5);
    VtexSimulator sim(o);
    sim.set_faults({.rate_429 = 0.2, .rate_5xx = 0.1, .retry_after = "1"});
    sim.start();
    Vtex v(sim);
    const std::string detail =
        std::string(VTEX_ORDERS_PATH) + "/" + sim.store().orders()[0].orderId;
    int n429 = 0, n503 = 0, ok = 0;
    for (int k = 0; k < 400; ++k) {
        const int st = v.get(detail)->status;
        n429 += st == 429;
        n503 += st == 503;
        ok += st == 200;
    }
    // The sum shows that no other status came back. Shares of 0.2 and 0.1 over 400 requests come
    // to about 80 and 40, and the limits leave roughly 20 to 30 on either side so that normal
    // scatter passes.
    EXPECT_EQ(n429 + n503 + ok, 400);
    EXPECT_GT(n429, 50);
    EXPECT_LT(n429, 110);
    EXPECT_GT(n503, 20);
    EXPECT_LT(n503, 65);
}

TEST(VtexSimulator, DemoStoreServesRecentOrdersWithItsCredentials) {
    DemoStore demo = start_demo_store();
    ASSERT_TRUE(demo.sim);
    EXPECT_EQ(demo.account, "lojademo");
    EXPECT_EQ(demo.base_url, demo.sim->base_url());
    EXPECT_FALSE(demo.app_key.empty());
    EXPECT_GE(demo.app_token.size(), 32u);
    // Taken after the store has started, so that its newest order can be held against this moment.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto &orders = demo.sim->store().orders();
    ASSERT_FALSE(orders.empty());
    // Orders run oldest first, so front and back bound the whole store. 91 days in milliseconds is
    // 7,862,400,000, too large for a 32-bit int, hence LL.
    EXPECT_GE(orders.front().creation_ms, now - 91LL * 86'400'000);
    EXPECT_LE(orders.back().creation_ms, now);

    Vtex v(*demo.sim, demo.app_key, demo.app_token);
    const json j = v.get_json(list_path(vtex_iso_ms(now - 7LL * 86'400'000), vtex_iso_ms(now), 1));
    EXPECT_GT(j["paging"]["total"].get<int>(), 0);
    Vtex stranger(*demo.sim, "vtexappkey-lojademo", "x");
    EXPECT_EQ(stranger.get(list_path(vtex_iso_ms(now - 1000), vtex_iso_ms(now), 1))->status, 401);
    // Another start draws other credentials.
    DemoStore other = start_demo_store();
    EXPECT_NE(other.app_token, demo.app_token);
}
