// Details, variations, stock and e-mails against the simulated store over real HTTP.

#include "fakes/vtex_simulator.h"
#include "harness.h"
#include "vtex/client.h"
#include "vtex/retry.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

using namespace morvelta;
using namespace morvelta::vtex;
using fakes::VtexSimulator;
using morvelta::vtex::testing::access_to;
using morvelta::vtex::testing::Progress;
using morvelta::vtex::testing::run;
using simulador::FakeRequest;
using simulador::FakeResponse;
using simulador::VtexStoreOptions;

namespace {

// Store options shared by the tests: a fixed three-day period, with only the number of orders and
// SKUs varying. small_store(5, 300) asks for 5 orders and 300 SKUs, and small_store(5) keeps the
// default 150 SKUs. Other options are set on the returned value before the simulator is built from
// it.
VtexStoreOptions small_store(int orders = 200, int skus = 150) {
    VtexStoreOptions o;
    o.orders = orders;
    o.skus = skus;
    o.period_from = "2024-03-01";
    o.period_to = "2024-03-03";
    return o;
}

// Rebuilds from the store's own data the variation text an order item should carry: "name: value"
// pairs joined by " | ", in the order of `dimensions`. An SKU with no filled dimension gives an
// empty string.
std::string variation_truth(const simulador::VtexSkuTruth &sku) {
    std::string v;
    for (const auto &[name, value] : sku.dimensions) {
        // A dimension without a value is left out whole, name included.
        if (value.empty())
            continue;
        // The test is on the text so far, not on the position, so a skipped first dimension leaves
        // no leading separator.
        if (!v.empty())
            v += " | ";
        v += name + ": " + value;
    }
    return v;
}

// Answers `status` to every request whose path ends in one of `ids` under `path_prefix_re`.
void always_fail(VtexSimulator &sim, const std::string &path_prefix_re,
                 const std::set<std::string> &ids, int status) {
    // The prefix may hold groups of its own, so the id is read below as the last group. With a
    // prefix starting "(/[^/]+)?" the match has three entries (the whole path, the optional
    // segment, the id) and the id is m[2].
    std::regex re(path_prefix_re + "([^/]+)");
    // The handler runs long after this function has returned, so the regex, ids and status are
    // captured by value.
    sim.server().intercept([re, ids, status](const FakeRequest &r) -> std::optional<FakeResponse> {
        std::smatch m;
        if (std::regex_match(r.path, m, re) && ids.count(m[m.size() - 1].str()))
            return FakeResponse::error(status, "falha simulada");
        // An empty answer leaves the request to the simulator's other handling, which lets two
        // calls of always_fail with different ids work on the same path.
        return std::nullopt;
    });
}

} // namespace

// Reads the whole store plus one unknown order and compares each detail with the store's own data,
// then checks the progress messages, their fractions and the number of simultaneous requests.
TEST(VtexOrderDetails, BuildsEveryDetailInListOrderWithVariations) {
    VtexSimulator sim(small_store());
    sim.start();
    const auto &truth = sim.store().orders();
    std::vector<std::string> ids;
    // The ids are listed in reverse of the store's order, so a result that followed the store
    // instead of the caller's list would fail the order check below.
    for (auto it = truth.rbegin(); it != truth.rend(); ++it)
        ids.push_back(it->orderId);
    // Placed among the real ids rather than at an end, so the order check also covers the entries
    // that follow a gap. The store answers it with 404, which is permanent and not retried.
    ids.insert(ids.begin() + 7, "pedido-inexistente");

    Progress progress;
    auto details = run([&] { return vtex_order_details(access_to(sim), ids, progress.cb()); },
                       std::make_shared<net::FakeSleeper>());

    // The unknown order is left out of the result altogether, not added as an empty detail.
    ASSERT_EQ(details.size(), truth.size());
    auto it = details.begin();
    for (const auto &id : ids) {
        // The unknown id has no entry, so the iterator stays where it is while the loop moves on.
        if (id == "pedido-inexistente")
            continue;
        ASSERT_EQ(it->first, id); // the order of `order_ids`
        ++it;
    }
    for (const auto &o : truth) {
        const NormalizedOrderDetail *d = details.find(o.orderId);
        ASSERT_NE(d, nullptr) << o.orderId;
        EXPECT_EQ(d->customer_id, o.user_id) << o.orderId;
        EXPECT_EQ(d->email, o.email_masked) << o.orderId;
        // These two flags are compared with the fields beside them and not with the store: a lost
        // order has a loss reason, and a fraud flag goes with at least one signal.
        EXPECT_EQ(d->is_lost, !d->loss_reason.empty());
        EXPECT_EQ(d->is_fraud, d->fraud_signals_count > 0);
        // Checked in one direction only: a cancelled order must be lost, but nothing is claimed
        // here about the other statuses. The check on invoiced orders works the same way.
        if (o.status == "canceled") {
            EXPECT_TRUE(d->is_lost) << o.orderId;
        }
        if (o.status == "invoiced") {
            EXPECT_TRUE(d->payment_captured) << o.orderId;
        }
        // A fatal assertion, because the loop below indexes d->items by the positions of o.items.
        ASSERT_EQ(d->items.size(), o.items.size()) << o.orderId;
        for (std::size_t i = 0; i < o.items.size(); ++i) {
            const auto &item = d->items[i];
            EXPECT_EQ(item.sku_id, o.items[i].sku_id);
            EXPECT_EQ(item.product_id, o.items[i].product_id);
            EXPECT_EQ(item.quantity, o.items[i].quantity);
            // The store keeps prices in hundredths, so a selling_price of 1990 must come out as
            // 19.9.
            EXPECT_DOUBLE_EQ(item.unit_price, o.items[i].selling_price / 100.0);
            const auto *sku = sim.store().sku(o.items[i].sku_id);
            ASSERT_NE(sku, nullptr);
            EXPECT_EQ(item.variation, variation_truth(*sku)) << item.sku_id;
        }
    }

    // Counts the unknown order too: progress runs over the ids asked for, while the warning gives
    // n - 1 as the number extracted.
    const std::size_t n = ids.size();
    EXPECT_TRUE(
        progress.has("AVISO: 1 pedido(s) nao puderam ser lidos (erro permanente da VTEX, ex.: "
                     "('pedido-inexistente', 404)) \u2014 os demais " +
                     std::to_string(n - 1) + " foram extraidos normalmente."));
    EXPECT_EQ(progress.fraction_of("Detalhes: " + std::to_string(n) + "/" + std::to_string(n)),
              0.6);
    // The details fill the band from 0.25 to 0.6. With n = 201, 50 done gives 0.25 + 50 / 201 *
    // 0.35, about 0.337.
    EXPECT_EQ(progress.fraction_of("Detalhes: 50/" + std::to_string(n)), 0.25 + 50.0 / n * 0.35);
    // The expected total is the number of variation requests the simulator received, so the
    // message holds only if each look-up counted took exactly one request.
    EXPECT_TRUE(progress.has(
        "Variacoes: " +
        std::to_string(sim.server().requests_matching(simulador::VTEX_VARIATIONS_RE).size()) + "/" +
        std::to_string(sim.server().requests_matching(simulador::VTEX_VARIATIONS_RE).size())));
    // 25 reads in flight at most
    EXPECT_LE(sim.server().max_concurrent(), 25);
}

TEST(VtexOrderDetails, NoProductIdMeansNoVariationLookUp) {
    VtexSimulator sim(small_store(5));
    sim.start();
    // Replaces the store's detail answer with a fixed one whose single item has no product id. It
    // serves whatever id is asked for, so "a" and "b" need not exist in the store.
    sim.server().route("GET", simulador::VTEX_ORDER_DETAIL_RE, [](const FakeRequest &) {
        return FakeResponse::json(
            R"({"status":"handling","items":[{"id":"1","quantity":1,"price":100}]})");
    });
    Progress progress;
    auto details = run(
        [&] {
            return vtex_order_details(access_to(sim), {"a", "b"}, progress.cb());
        },
        std::make_shared<net::FakeSleeper>());
    EXPECT_EQ(details.size(), 2u);
    EXPECT_TRUE(sim.server().requests_matching(simulador::VTEX_VARIATIONS_RE).empty());
    EXPECT_EQ(details.find("a")->items.at(0).variation, "");
}

// Separates the two ways a product read fails: a 500 is retried up to the attempt limit and then
// named in the closing message, while a 404 ends at the first answer and is not counted among the
// skipped ones.
TEST(VtexSkuVariations, ProductsOutOfAttemptsAreSummarised) {
    VtexSimulator sim(small_store(5, 60));
    sim.start();
    std::vector<std::string> pids;
    for (const auto &p : sim.store().products())
        pids.push_back(p.product_id);
    // Seven products get the 500 and an eighth the 404, so fewer than eight would make the
    // iterator range and pids[7] invalid.
    ASSERT_GE(pids.size(), 8u);
    std::set<std::string> failing(pids.begin(), pids.begin() + 7);
    always_fail(sim, "(/[^/]+)?/api/catalog_system/pub/products/variations/", failing, 500);
    always_fail(sim, "(/[^/]+)?/api/catalog_system/pub/products/variations/", {pids[7]}, 404);

    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    auto vars =
        run([&] { return vtex_sku_variations(access_to(sim), pids, progress.cb()); }, sleeper);

    // six attempts for each failing product, one for the missing one
    EXPECT_EQ(sim.server().requests_matching(simulador::VTEX_VARIATIONS_RE).size(),
              pids.size() - 8 + 7 * 6 + 1);
    const std::string &last = *progress.calls.back().first;
    const std::string head = "Variacoes: " + std::to_string(pids.size()) + "/" +
                             std::to_string(pids.size()) +
                             " \u2014 7 produto(s) pulado(s) por erro persistente: produto ";
    // rfind with position 0 tests for a prefix. The product id that follows is left out because
    // the order in which concurrent reads fail is not fixed.
    EXPECT_EQ(last.rfind(head, 0), 0u) << last;
    // The error detail is the answer's body, used when there is no x-vtex-error-message header.
    // The text after it shows how one failure is separated from the next.
    EXPECT_NE(last.find(R"( ({"error":"falha simulada"}); produto )"), std::string::npos) << last;
    // Seven failures with five written out leave two, and " e mais 2" is nine characters long.
    EXPECT_EQ(last.substr(last.size() - 9), " e mais 2") << last;
    EXPECT_EQ(progress.calls.back().second, 0.6);
    EXPECT_LE(sim.server().max_concurrent(), 20);
    // The failures must not cost the other products their variations. SKUs without dimensions are
    // not checked, as they have no variation to report.
    for (const auto &sku : sim.store().skus())
        if (!failing.count(sku.product_id) && sku.product_id != pids[7] &&
            !sku.dimensions.empty()) {
            EXPECT_EQ(vars.count(sku.sku_id), 1u) << sku.sku_id;
        }
}

// Covers the stock read from end to end: catalogue order, quantities over warehouses and kits,
// progress fractions, the limit on simultaneous requests and the size of the search ranges.
TEST(VtexStock, MatchesTheStoreWithKitsAndWarehouses) {
    VtexSimulator sim(small_store(5, 300));
    sim.start();
    Progress progress;
    auto rows = run([&] { return vtex_stock(access_to(sim), progress.cb()); },
                    std::make_shared<net::FakeSleeper>());
    // Seed 1 lists 300 SKUs, 20 of them without a price (no stock row).
    ASSERT_EQ(rows.size(), 280u);
    std::vector<std::string> first_ids;
    for (std::size_t i = 0; i < 10; ++i)
        first_ids.push_back(rows[i].sku_id);
    EXPECT_EQ(first_ids,
              (std::vector<std::string>{"1", "2", "3", "4", "6", "7", "8", "9", "10", "11"}))
        << "catalogue order; SKU 5 has no price";
    std::map<std::string, const VtexStockRow *> by_id;
    // The map points into `rows`, so `rows` must not be changed while `by_id` is in use.
    for (const auto &r : rows)
        by_id[r.sku_id] = &r;
    // Worked out by hand from the store's warehouses and kits.
    struct Case {
        const char *sku;
        std::int64_t qtd;
        bool unlimited, kit, kit_unverified;
        const char *why;
    };
    // SKU 41 and SKU 271 differ on purpose: an item the logistics API does not know reads as 0
    // with no flag, while a kit that depends on such an item reads as 0 and is flagged
    // kit_unverified.
    const Case cases[] = {
        {"1", 99, false, false, false, "one warehouse, nothing reserved"},
        {"2", 498, false, false, false, "(139-6) + (91-5) + (284-5) over three warehouses"},
        {"4", 628, false, false, false, "(115-4) + 246 + 271"},
        {"6", 0, false, false, false, "an empty warehouse"},
        {"7", 9, false, false, false, "5 + 3 + 1"},
        {"9", 99999, true, false, false, "an unlimited warehouse"},
        {"10", 16, false, false, false, "19 - 3 reserved"},
        {"40", 0, false, false, false, "reservations over empty warehouses do not go below 0"},
        {"41", 0, false, false, false, "the logistics API does not know it (404)"},
        {"60", 244, false, true, false, "kit of SKU 44 (244) and SKU 43 (302): the smaller"},
        {"209", 0, false, true, false, "kit with SKU 86 at 0 (2 total, 2 reserved)"},
        {"271", 0, false, true, true, "kit with a component the logistics API does not know"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("SKU ") + c.sku + ": " + c.why);
        // Must stay fatal and come before the lookup: operator[] on a missing SKU would insert a
        // null pointer, which the next line would dereference.
        ASSERT_EQ(by_id.count(c.sku), 1u);
        const VtexStockRow &r = *by_id[c.sku];
        EXPECT_EQ(r.qtd, c.qtd);
        EXPECT_EQ(r.unlimited, c.unlimited);
        EXPECT_EQ(r.kit_unverified, c.kit_unverified);
        EXPECT_EQ(r.is_kit, c.kit);
    }
    EXPECT_EQ(by_id.count("5"), 0u) << "no price, no stock row";
    // Collected over all rows so that a change in the simulated store that removed kits,
    // unverified kits or unlimited items would be noticed.
    bool saw_kit = false, saw_unverified = false, saw_unlimited = false;
    for (const auto &r : rows) {
        EXPECT_GT(r.preco, 0);
        saw_kit |= r.is_kit;
        saw_unverified |= r.kit_unverified;
        saw_unlimited |= r.unlimited;
    }
    EXPECT_TRUE(saw_kit && saw_unverified && saw_unlimited) << "the store should hold every case";
    EXPECT_EQ(progress.fraction_of("Buscando catalogo..."), 0.6);
    EXPECT_EQ(progress.fraction_of(std::to_string(sim.store().catalogue_size()) +
                                   " produtos | Buscando SKUs..."),
              0.62);
    EXPECT_EQ(progress.fraction_of(std::to_string(rows.size()) + " SKUs | Buscando estoque..."),
              0.75);
    EXPECT_EQ(progress.fraction_of("Estoque concluido: " + std::to_string(rows.size()) + " SKUs"),
              0.96);
    // a count every 100th inventory read, filling 0.75 to 0.95
    const std::size_t n = rows.size();
    // Ensures that the count of 200 is reached, since the loop below expects a message for it.
    ASSERT_GE(n, 200u);
    // With 280 rows, 100 done gives 0.75 + 100 / 280 * 0.2, about 0.821, and 200 done gives about
    // 0.893.
    for (std::size_t done : {std::size_t(100), std::size_t(200)})
        EXPECT_EQ(
            progress.fraction_of("Estoque: " + std::to_string(done) + "/" + std::to_string(n)),
            0.75 + static_cast<double>(done) / static_cast<double>(n) * 0.2)
            << done;
    EXPECT_FALSE(progress.has("Estoque: 150/" + std::to_string(n)));
    // The catalogue client and the inventory client share one limit, so the maximum holds for the
    // run as a whole and not for each phase.
    EXPECT_LE(sim.server().max_concurrent(), 20);
    EXPECT_TRUE(sim.server().requests_matching(simulador::VTEX_PRODUCT_IDS_RE).empty())
        << "a catalogue within the search's reach is read by ranges only";
    // ranges of 50
    for (const auto &r : sim.server().requests_matching(simulador::VTEX_SEARCH_RE)) {
        // The catalogue count is among these requests too, as _from=0 and _to=0, and passes with a
        // difference of 0.
        int from = std::stoi(r.param("_from").value_or("0")),
            to = std::stoi(r.param("_to").value_or("0"));
        // Both ends are inclusive, so a difference of 49 is a range of 50 products. The last range
        // may be shorter.
        EXPECT_LE(to - from, 49);
    }
}

// VTEX's search refuses `_from` above 2,500: a larger catalogue is completed through the product
// id listing and the search by product id, in catalogue order, within the same in-flight limit.
TEST(VtexStock, CatalogueBeyondTheSearchCapIsReadWhole) {
#ifdef _WIN32
    // Under Wine this read of 6,000 products (about 3,500 requests on loopback) keeps every core
    // busy and does not end within the binary's limit, on a tree that passed it before as well;
    // the cause is not found yet. The read itself is the same code on both systems.
    GTEST_SKIP() << "sob o Wine esta leitura de 6.000 produtos nao termina (causa em aberto)";
#endif
    // The product count is set apart from the helper and must be in place before the simulator is
    // built. It puts the catalogue well above the 2,550 products the ranges can reach.
    VtexStoreOptions o = small_store(5);
    o.products = 6000;
    VtexSimulator sim(o);
    sim.start();
    ASSERT_EQ(sim.store().catalogue_size(), 6000);
    Progress progress;
    auto rows = run([&] { return vtex_stock(access_to(sim), progress.cb()); },
                    std::make_shared<net::FakeSleeper>());
    const auto expected = sim.store().expected_stock();
    // Fatal, because the comparison below walks both lists with one index.
    ASSERT_EQ(rows.size(), expected.size());
    // Mismatches are counted and asserted once, so a shift of one row does not print thousands of
    // failures. Comparing by position also checks the order across the join between the ranges and
    // the reads by id.
    std::size_t mismatched = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].sku_id != expected[i].sku_id || rows[i].qtd != expected[i].qtd ||
            rows[i].unlimited != expected[i].unlimited ||
            rows[i].kit_unverified != expected[i].kit_unverified)
            ++mismatched;
    EXPECT_EQ(mismatched, 0u) << "every SKU, in catalogue order, with its stock";
    EXPECT_TRUE(progress.has("6000 produtos | Buscando SKUs..."));
    std::size_t by_id = 0;
    for (const auto &r : sim.server().requests_matching(simulador::VTEX_SEARCH_RE)) {
        // The ranges start at 0, 50 and so on up to 2500, which makes 51 ranges and 2,550
        // products. The searches by id pass too, as they start at 0.
        EXPECT_LE(std::stoi(r.param("_from").value_or("0")), 2500) << r.query;
        // Adds up ids, not requests: a search by id carries one fq parameter for each product, up
        // to 50, and a range carries none.
        by_id += r.params.count("fq");
    }
    // The 3,450 remaining ids fill 69 searches of 50. A larger sum would mean that products
    // already read by range were asked for again.
    EXPECT_EQ(by_id, 6000u - 2550u) << "each product beyond the ranges asked once by id";
    const auto listing = sim.server().requests_matching(simulador::VTEX_PRODUCT_IDS_RE);
    // The first page gives the total and the other 23 follow from it, starting at 251, 501 and so
    // on up to 5751.
    EXPECT_EQ(listing.size(), 24u) << "6,000 ids, 250 a page";
    EXPECT_LE(sim.server().max_concurrent(), 20);
}

// A refused key or token on the count ends the run with an error, not with an empty stock
// reported as done; whether the store says 401 or 403.
TEST(VtexStock, RefusedCredentialsOnTheCountFailTheRun) {
    for (int status : {0, 401, 403}) { // 0: the store's own refusal of other credentials
        SCOPED_TRACE(status);
        VtexSimulator sim(small_store(5, 30));
        sim.start();
        if (status == 0)
            sim.set_credentials("outra", "outro");
        else
            sim.server().script("GET", simulador::VTEX_SEARCH_RE, {FakeResponse::error(status)});
        Progress progress;
        try {
            run([&] { return vtex_stock(access_to(sim), progress.cb()); },
                std::make_shared<net::FakeSleeper>());
            // Reached only when the run returns normally. An exception outside ExpectedError is
            // not caught here and fails the test by itself.
            ADD_FAILURE() << "a refused count must fail the run";
        } catch (const ExpectedError &e) {
            EXPECT_EQ(e.motivo(), "credenciais_recusadas");
            EXPECT_NE(e.mensagem().find("recusou a API Key ou o API Token"), std::string::npos)
                << e.mensagem();
        }
        // 1000 is the size assumed when the count ends on another status that is not retried, so
        // this message would mean that the refusal had taken that path.
        EXPECT_FALSE(progress.has("1000 produtos | Buscando SKUs..."));
        // One request in all: the refusal is not retried and no range is read after it.
        EXPECT_EQ(sim.server().requests_matching(simulador::VTEX_SEARCH_RE).size(), 1u);
    }
}

// A mistyped account is not retried for minutes: the run ends at once naming the host.
TEST(VtexStock, AccountThatDoesNotResolveEndsAtOnce) {
    // The account replaces {account} in the template, giving the host conta-errada.invalid. The
    // .invalid domain is reserved and never resolves, so no outside server is involved.
    VtexAccess access{"conta-errada", "k", "t", "http://{account}.invalid"};
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    try {
        run([&] { return vtex_stock(access, progress.cb()); }, sleeper);
        ADD_FAILURE() << "an account that does not resolve must fail the run";
    } catch (const net::HostNotResolvedError &e) {
        EXPECT_EQ(e.host(), "conta-errada.invalid");
    }
    // Other network errors are waited out and retried, but an unresolved host must end the run
    // without a single wait.
    EXPECT_TRUE(sleeper->waits().empty());
}

// Scripts four retried answers before the count succeeds and checks the message and wait of each,
// then checks that a status which is not retried ends the count at once.
TEST(VtexStock, CountLoopPostsEveryAttempt) {
    VtexSimulator sim(small_store(5, 20));
    sim.start();
    FakeResponse dropped = FakeResponse::json("[]");
    dropped.drop_connection = true;
    // The answers are used up in order, one for each attempt: throttled with a wait of 5 seconds,
    // unstable, throttled with a date instead of seconds, and a dropped connection.
    sim.server().script("GET", simulador::VTEX_SEARCH_RE,
                        {FakeResponse::too_many_requests("5"), FakeResponse::error(503),
                         FakeResponse::too_many_requests("Wed, 21 Oct 2015 07:28:00 GMT"),
                         dropped});
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    run([&] { return vtex_stock(access_to(sim), progress.cb()); }, sleeper);
    auto msgs = progress.messages();
    // Message 0 is "Buscando catalogo...", messages 1 to 4 are the waits and message 5 is the
    // product count.
    std::vector<std::string> loop(msgs.begin() + 1, msgs.begin() + 5);
    // The first wait is the 5 seconds the server asked for. The others double with the attempt
    // number (2, 4, 8), so the first attempt still uses up its step. The date yields no wait of
    // its own, and the third attempt falls back to 4.
    EXPECT_EQ(loop, (std::vector<std::string>{
                        "Limite de requisicoes da VTEX (catalogo) \u2014 aguardando 5s...",
                        "VTEX instavel (HTTP 503, catalogo) \u2014 aguardando 2s...",
                        "Limite de requisicoes da VTEX (catalogo) \u2014 aguardando 4s...",
                        "Timeout/erro de rede (catalogo) \u2014 aguardando 8s..."}));
    // The fifth answer counts the store; it is not taken for a refusal.
    EXPECT_TRUE(msgs[5].ends_with(" produtos | Buscando SKUs...")) << msgs[5];
    // Shows that the total was read from the store's answer and is not the assumed 1000.
    EXPECT_NE(msgs[5], "1000 produtos | Buscando SKUs...");
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{5, 2, 4, 8}));

    // A status that is not retried (here 409) ends the count: 1000 products, no wait.
    VtexSimulator other(small_store(5, 20));
    other.start();
    other.server().script("GET", simulador::VTEX_SEARCH_RE, {FakeResponse::error(409)});
    Progress after;
    auto quiet = std::make_shared<net::FakeSleeper>();
    run([&] { return vtex_stock(access_to(other), after.cb()); }, quiet);
    EXPECT_TRUE(after.has("1000 produtos | Buscando SKUs..."));
    EXPECT_TRUE(quiet->waits().empty());
}

TEST(VtexStock, InventoryFailuresAreSummarisedAndLeaveZero) {
    VtexSimulator sim(small_store(5, 120));
    sim.start();
    // Kit components are kept out of the failing set: a component without stock is read a second
    // time, which would add attempts, waits and failures, and its kit would be marked unverified.
    std::set<std::string> components;
    for (const auto &s : sim.store().skus())
        for (const auto &[id, n] : s.kit_items)
            components.insert(id);
    std::set<std::string> failing;
    for (const auto &e : sim.store().expected_stock())
        if (failing.size() < 7 && !components.count(e.sku_id) && !sim.store().sku(e.sku_id)->is_kit)
            failing.insert(e.sku_id);
    // The loop stops at seven but may find fewer candidates, and the figures below depend on
    // exactly seven.
    ASSERT_EQ(failing.size(), 7u);
    always_fail(sim, "(/[^/]+)?/api/logistics/pvt/inventory/skus/", failing, 500);

    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    auto rows = run([&] { return vtex_stock(access_to(sim), progress.cb()); }, sleeper);
    for (const auto &r : rows)
        if (failing.count(r.sku_id)) {
            // A failed read leaves the row in the result with quantity 0. The kit_unverified flag
            // is not used for it, as these SKUs are not kits.
            EXPECT_EQ(r.qtd, 0);
            EXPECT_FALSE(r.kit_unverified);
        }
    const std::string &last = *progress.calls.back().first;
    const std::string head = "Estoque concluido: " + std::to_string(rows.size()) +
                             " SKUs \u2014 7 com erro persistente (ficaram com qtd=0): SKU ";
    EXPECT_EQ(last.rfind(head, 0), 0u) << last;
    // The semicolon separates the failures listed, so four of them mean five entries. The
    // remaining two appear as " e mais 2".
    EXPECT_EQ(std::count(last.begin(), last.end(), ';'), 4) << last;
    EXPECT_EQ(last.substr(last.size() - 9), " e mais 2") << last;
    // Six attempts have five waits between them, 31 seconds for each SKU and 217 in all. The fake
    // sleeper adds up waits that overlap, so this is not elapsed time.
    EXPECT_EQ(sleeper->total(), 7 * 31.0); // 1 + 2 + 4 + 8 + 16 for each
}

TEST(VtexMasterDataEmails, DistinctIdsInTextOrder) {
    VtexSimulator sim(small_store(50));
    sim.start();
    const auto &real = sim.store().real_emails();
    ASSERT_GE(real.size(), 2u);
    const std::string a = real.begin()->first, b = std::next(real.begin())->first;

    Progress progress;
    auto emails = run(
        [&] {
            // Four entries with one empty and one repeated leave two customers to read, so exactly
            // two requests are expected below.
            return vtex_master_data_emails(access_to(sim), {b, "", a, b}, progress.cb(), 0.6, 0.63);
        },
        std::make_shared<net::FakeSleeper>());
    EXPECT_EQ(emails.size(), 2u);
    EXPECT_EQ(emails.at(a), real.at(a));
    EXPECT_EQ(emails.at(b), real.at(b));
    auto reqs = sim.server().requests_matching(simulador::VTEX_MASTER_DATA_RE);
    ASSERT_EQ(reqs.size(), 2u);
    // The reads run concurrently, so the two conditions are compared as a set and not by arrival.
    std::set<std::string> wheres = {*reqs[0].param("_where"), *reqs[1].param("_where")};
    EXPECT_EQ(wheres, (std::set<std::string>{"userId=" + a, "userId=" + b}));
    EXPECT_EQ(reqs[0].param("_fields"), "email");
    EXPECT_EQ(reqs[0].header("REST-Range"), "resources=0-1");
    EXPECT_EQ(progress.fraction_of("Emails (Master Data): 2/2"), 0.63);

    Progress none;
    auto empty = run(
        [&] {
            // With nothing but empty ids there is nothing to read, yet the closing count is still
            // posted, as 0/0 and at the default end of the band, 0.66.
            return vtex_master_data_emails(access_to(sim), {"", ""}, none.cb());
        },
        std::make_shared<net::FakeSleeper>());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(none.fraction_of("Emails (Master Data): 0/0"), 0.66);
}

TEST(VtexMasterDataEmails, UsersOutOfAttemptsKeepTheMaskedAddress) {
    VtexSimulator sim(small_store(50));
    sim.start();
    const auto &real = sim.store().real_emails();
    const std::string a = real.begin()->first, b = std::next(real.begin())->first;
    // Fails the requests for customer b alone. A 502 counts as instability, so it is retried until
    // the attempts run out.
    sim.server().intercept([b](const FakeRequest &r) -> std::optional<FakeResponse> {
        if (r.path.find("/dataentities/CL/") != std::string::npos &&
            r.param("_where") == "userId=" + b)
            return FakeResponse::error(502);
        return std::nullopt;
    });
    Progress progress;
    auto emails = run(
        [&] {
            return vtex_master_data_emails(access_to(sim), {a, b}, progress.cb());
        },
        std::make_shared<net::FakeSleeper>());
    // The failed customer is absent from the map rather than present with an empty address, which
    // is what leaves the masked one in place below.
    EXPECT_EQ(emails.size(), 1u);
    EXPECT_TRUE(
        progress.has("Emails (Master Data): 2/2 \u2014 1 usuario(s) sem e-mail real por erro "
                     "persistente (fica mascarado)"));

    // Three cases for apply_real_emails: an address that was found, a customer missing from the
    // map and an order without a customer id.
    LegacyDetails details;
    details.insert_or_assign("o1", LegacyDetail{.user_id = a, .email = "mascarado@ct.vtex.com.br"});
    details.insert_or_assign("o2", LegacyDetail{.user_id = b, .email = "outro@ct.vtex.com.br"});
    details.insert_or_assign("o3", LegacyDetail{.user_id = "", .email = "sem@id"});
    // The entry with the empty key must not be applied to o3, whose user_id is empty as well.
    apply_real_emails(details, {{a, real.at(a)}, {"", "nunca@usado"}});
    EXPECT_EQ(details.find("o1")->email, real.at(a));
    EXPECT_EQ(details.find("o2")->email, "outro@ct.vtex.com.br");
    EXPECT_EQ(details.find("o3")->email, "sem@id");
}

TEST(VtexOrderDetails, StopInTheMiddleOfAFanOutEndsIt) {
    VtexSimulator sim(small_store(100));
    sim.start();
    // The throttled answer asks for a 60 second wait, long enough for the stop to arrive in the
    // middle of it.
    sim.throttle(simulador::VTEX_ORDER_DETAIL_RE, 1, "60");
    std::vector<std::string> ids;
    for (const auto &o : sim.store().orders())
        ids.push_back(o.orderId);
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    int steps = 0;
    // The callback runs at each step of the wait, and the second step raises the stop flag as a
    // user would.
    sleeper->on_sleep = [&](double) {
        if (++steps == 2)
            progress.stop = true;
    };
    EXPECT_THROW(
        run([&] { return vtex_order_details(access_to(sim), ids, progress.cb()); }, sleeper),
        OperacaoCancelada);
    // The 60 second wait is slept in short steps with the flag checked between them, so after the
    // stop at the second step no more than 3 seconds may have been spent.
    EXPECT_LE(sleeper->total(), 3);
}

// The simulated store holds 30 SKUs while the first case announces 120, so the ranges asked for
// can only come from the `resources` header.
TEST(VtexStock, CountHeaderDecidesTheRanges) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::pair<int, int>> ranges;
        std::string count_message;
    };
    // A total of 120 gives two full ranges and one cut at 119, the last position. Without the
    // header the total is 0 and no range is read.
    const Case cases[] = {
        {{{"resources", "0-0/120"}},
         {{0, 49}, {50, 99}, {100, 119}},
         "120 produtos | Buscando SKUs..."},
        {{}, {}, "0 produtos | Buscando SKUs..."},
    };
    for (const auto &c : cases) {
        VtexSimulator sim(small_store(5, 30));
        sim.start();
        // The count accepts 206 as well as 200, and a partial answer must be taken as a success
        // here.
        FakeResponse count = FakeResponse::json("[]", 206);
        count.headers = c.headers;
        sim.server().script("GET", simulador::VTEX_SEARCH_RE, {count});
        Progress progress;
        auto rows = run([&] { return vtex_stock(access_to(sim), progress.cb()); },
                        std::make_shared<net::FakeSleeper>());
        std::vector<std::pair<int, int>> asked;
        auto reqs = sim.server().requests_matching(simulador::VTEX_SEARCH_RE);
        // The count is finished before the first range is sent, so it is safely at index 0.
        for (std::size_t i = 1; i < reqs.size(); ++i) // the first is the count
            asked.emplace_back(std::stoi(*reqs[i].param("_from")),
                               std::stoi(*reqs[i].param("_to")));
        // The ranges of a batch are sent concurrently and may arrive in another order.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, c.ranges) << c.count_message;
        EXPECT_TRUE(progress.has(c.count_message));
        if (c.ranges.empty()) {
            EXPECT_TRUE(rows.empty());
        }
    }
}

TEST(VtexFanOutCounts, EveryNthDoneIsPostedInItsBand) {
    VtexSimulator sim(small_store(200, 150));
    sim.start();
    std::vector<std::string> users, pids;
    for (const auto &o : sim.store().orders())
        users.push_back(o.user_id);
    for (const auto &p : sim.store().products())
        pids.push_back(p.product_id);
    // Orders repeat customers, and progress runs over the distinct ones.
    const std::size_t n_users = std::set<std::string>(users.begin(), users.end()).size();
    // Both minimums ensure that the later counts are reached: 50 customers for the second e-mail
    // message and 40 products for the second variation message.
    ASSERT_GE(n_users, 50u);
    ASSERT_GE(pids.size(), 40u);

    Progress progress;
    run([&] { return vtex_master_data_emails(access_to(sim), users, progress.cb(), 0.6, 0.9); },
        std::make_shared<net::FakeSleeper>());
    // The comparison is exact, so the width is written as 0.9 - 0.6: in floating point that is not
    // the same number as 0.3.
    for (std::size_t done : {std::size_t(25), std::size_t(50)})
        EXPECT_EQ(progress.fraction_of("Emails (Master Data): " + std::to_string(done) + "/" +
                                       std::to_string(n_users)),
                  0.6 + static_cast<double>(done) / static_cast<double>(n_users) * (0.9 - 0.6))
            << done;
    EXPECT_FALSE(progress.has("Emails (Master Data): 26/" + std::to_string(n_users)));
    // The closing count is posted whether or not the total is a multiple of 25.
    EXPECT_EQ(progress.calls.back().first,
              "Emails (Master Data): " + std::to_string(n_users) + "/" + std::to_string(n_users));
    EXPECT_EQ(progress.calls.back().second, 0.9);

    Progress vars;
    run([&] { return vtex_sku_variations(access_to(sim), pids, vars.cb()); },
        std::make_shared<net::FakeSleeper>());
    const std::string of_n = "/" + std::to_string(pids.size());
    // Called without a band, the variation look-up stays at 0.6 from the first count to the last.
    EXPECT_EQ(vars.fraction_of("Variacoes: 20" + of_n), 0.6);
    EXPECT_EQ(vars.fraction_of("Variacoes: 40" + of_n), 0.6);
    // The variation count is posted at every 20th product, and with at least 40 products 30 cannot
    // be the closing count either.
    EXPECT_FALSE(vars.has("Variacoes: 30" + of_n));
    EXPECT_EQ(vars.calls.back().first, "Variacoes: " + std::to_string(pids.size()) + of_n);
    EXPECT_EQ(vars.calls.back().second, 0.6);
}
