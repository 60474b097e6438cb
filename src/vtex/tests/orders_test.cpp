// The order list against the simulated store over real HTTP, waits through the fake sleeper.

#include "common/credential_rules.h"
#include "common/errors.h"
#include "fakes/fake_server.h"
#include "fakes/vtex_simulator.h"
#include "harness.h"
#include "vtex/client.h"
#include "vtex/retry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

using namespace morvelta;
using namespace morvelta::vtex;
using fakes::VtexSimulator;
using morvelta::vtex::testing::access_to;
using morvelta::vtex::testing::Progress;
using morvelta::vtex::testing::run;
using simulador::VtexStoreOptions;

namespace {

// The period matches the default dates of read_orders, so a default read spans the whole store and
// can be compared with all of its orders.
VtexStoreOptions store_of(int orders) {
    VtexStoreOptions o;
    o.orders = orders;
    o.skus = 40;
    o.period_from = "2024-03-01";
    o.period_to = "2024-03-10";
    return o;
}

// The caller supplies the sleeper and the progress recorder, so a test can inspect waits, pings
// and messages after the read has ended.
std::vector<VtexOrderEntry> read_orders(VtexSimulator &sim, Progress &progress,
                                        const std::shared_ptr<net::FakeSleeper> &sleeper,
                                        std::string from = "2024-03-01",
                                        std::string to = "2024-03-10") {
    return run([&] { return vtex_orders(access_to(sim), from, to, progress.cb()); }, sleeper);
}

// Counts requests rather than pages delivered, so a page that was throttled or refused adds to the
// number too.
std::size_t order_list_requests(VtexSimulator &sim) {
    return sim.server().requests_matching(simulador::VTEX_ORDER_LIST_RE).size();
}

// A comparison of sets alone would hide an order returned twice, so each insertion is checked
// first. The final equality then catches both lost orders and ones the store never held.
void expect_each_order_once(const VtexSimulator &sim, const std::vector<VtexOrderEntry> &got) {
    std::set<std::string> ids;
    for (const auto &e : got)
        EXPECT_TRUE(ids.insert(e.orderId).second) << "twice: " << e.orderId;
    std::set<std::string> truth;
    for (const auto &o : sim.store().orders())
        truth.insert(o.orderId);
    EXPECT_EQ(ids, truth);
}

} // namespace

// With 999,999 microseconds, rounding would move the text to 00:00:01.000 and so shift a window's
// bound into the next second; cutting keeps .999.
TEST(IsoVtex, MillisecondsCutNotRounded) {
    Instant t = parse_day("2024-03-01") + std::chrono::microseconds(999'999);
    EXPECT_EQ(_iso_vtex(t), "2024-03-01T00:00:00.999Z");
    EXPECT_EQ(_iso_vtex(parse_day("2024-02-29") + std::chrono::hours(23)),
              "2024-02-29T23:00:00.000Z");
    // Days must have the exact YYYY-MM-DD shape and exist in the calendar. The last three inputs
    // put a blank or a plus sign where a digit belongs, which common number readers would accept.
    for (const char *bad : {"2024-02-30", "2024-3-01", "01/03/2024", "2024-03-01x", "",
                            " 202-03-01", "+202-03-01", "2024-+3-01"})
        EXPECT_THROW(parse_day(bad), InvalidArgumentError) << bad;
}

// Odd spans have no whole half, and the tie goes to the even neighbour: 3 gives 1.5 and becomes 2,
// 5 gives 2.5 and also becomes 2, 7 gives 3.5 and becomes 4. The long span is a day less one
// millisecond; its half is exact and lies at 11:59:59.9995.
TEST(WindowMid, HalfSpanToTheMicrosecondTiesToEven) {
    using std::chrono::microseconds;
    const Instant day = parse_day("2024-03-01");
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {4, 2}, {3, 2}, {5, 2}, {7, 4}, {86'399'999'000, 43'199'999'500}};
    for (auto [span, mid] : cases)
        EXPECT_EQ(window_mid(day, day + microseconds(span)), day + microseconds(mid)) << span;
}

// Neighbouring windows share a millisecond, so an order may come back from both. The join keeps
// the earlier copy with its fields and preserves the order of arrival.
TEST(JoinWindows, FirstOccurrenceWins) {
    auto joined = join_windows({{.orderId = "a", .status = "first"}, {.orderId = "b"}},
                               {{.orderId = "a", .status = "second"}, {.orderId = "c"}});
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[0].orderId, "a");
    EXPECT_EQ(joined[0].status, "first");
    EXPECT_EQ(joined[1].orderId, "b");
    EXPECT_EQ(joined[2].orderId, "c");
}

// Equal start and end dates must still cover the whole day, with the end expanded to its last
// millisecond rather than to midnight. At most ten orders fit on one page, so a single request is
// expected.
TEST(VtexOrders, OneDayFiltersFromMidnightToLastMillisecond) {
    VtexSimulator sim(store_of(10));
    sim.start();
    Progress progress;
    read_orders(sim, progress, std::make_shared<net::FakeSleeper>(), "2024-03-01", "2024-03-01");
    auto reqs = sim.server().requests_matching(simulador::VTEX_ORDER_LIST_RE);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("f_creationDate"),
              "creationDate:[2024-03-01T00:00:00.000Z TO 2024-03-01T23:59:59.999Z]");
    EXPECT_EQ(reqs[0].param("orderBy"), "creationDate,desc");
    EXPECT_EQ(reqs[0].param("per_page"), "100");
    EXPECT_EQ(reqs[0].param("page"), "1");
    EXPECT_NE(reqs[0].query.find("%20TO%20"), std::string::npos); // blanks encoded on the wire
    EXPECT_EQ(reqs[0].header("X-VTEX-API-AppKey"), sim.options().app_key);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

// The limit is inclusive: 30 pages of 100 orders make 3,000, which must still be read as one
// window.
TEST(VtexOrders, WindowUpToTheLimitIsReadWithoutSplit) {
    for (int total : {2500, 3000}) {
        VtexSimulator sim(store_of(total));
        sim.start();
        Progress progress;
        auto got = read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
        expect_each_order_once(sim, got);
        const int pages = total / 100;
        // Equality shows that the first page, which also reveals the total, is not requested a
        // second time once the window is accepted.
        EXPECT_EQ(order_list_requests(sim), static_cast<std::size_t>(pages)) << total;
        std::string head = "Total: " + std::to_string(total) + " pedidos | " +
                           std::to_string(pages) + " paginas...";
        EXPECT_EQ(progress.fraction_of(head), 0.05) << total;
        EXPECT_EQ(progress.fraction_of(std::to_string(total) + " pedidos extraidos"), 0.25)
            << total;
        for (const auto &m : progress.messages())
            EXPECT_EQ(m.find("Subdividindo"), std::string::npos);
        // newest first inside the window
        for (std::size_t i = 1; i < got.size(); ++i)
            EXPECT_GE(got[i - 1].creationDate, got[i].creationDate);
    }
}

// 7,000 orders cannot be settled by one split: at least one half holds 3,500 or more, above the
// 3,000 limit, and has to be divided again.
TEST(VtexOrders, LargePeriodIsSplitAndEachOrderReturnedOnce) {
    VtexSimulator sim(store_of(7000));
    sim.start();
    Progress progress;
    auto got = read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
    EXPECT_EQ(got.size(), 7000u);
    expect_each_order_once(sim, got);
    EXPECT_EQ(progress.fraction_of("Subdividindo o periodo automaticamente para garantir que "
                                   "nenhum pedido fique de fora..."),
              0.02);
    // no window asked for a page beyond what the API serves
    std::set<std::string> filters;
    for (const auto &r : sim.server().requests_matching(simulador::VTEX_ORDER_LIST_RE)) {
        EXPECT_LE(std::stoi(r.param("page").value_or("0")), 30);
        filters.insert(r.param("f_creationDate").value_or(""));
    }
    // the halves: 10 days less 1 ms, halved to the microsecond (mid 2024-03-05T23:59:59.9995);
    // the second starts at mid, so both read its millisecond and no instant falls between them
    EXPECT_TRUE(
        filters.count("creationDate:[2024-03-01T00:00:00.000Z TO 2024-03-05T23:59:59.999Z]"));
    EXPECT_TRUE(
        filters.count("creationDate:[2024-03-05T23:59:59.999Z TO 2024-03-10T23:59:59.999Z]"));
    // windows in time order: the last order of the result is the newest of its window, and the
    // result starts in the first window (oldest orders first across windows)
    EXPECT_LT(got.front().creationDate, got.back().creationDate);
}

// The total of 2,500 gives no cause to split, so only the refused page 12 can trigger it. A 400 on
// a later page is taken as the end of what the API serves, while on the first page it is a
// permanent failure.
TEST(VtexOrders, PageAnsweringBadRequestForcesASplit) {
    VtexSimulator sim(store_of(2500));
    sim.start();
    sim.fail_order_page(12, 400, 1);
    Progress progress;
    auto got = read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
    expect_each_order_once(sim, got);
    EXPECT_EQ(
        progress.fraction_of(
            "Pagina alem do limite da VTEX detectada - subdividindo o periodo automaticamente..."),
        0.02);
    // An undisturbed read takes 25 requests; the pages fetched before the refusal and those of the
    // halves come on top.
    EXPECT_GT(order_list_requests(sim), 25u);
}

// Halving cannot separate orders that share one instant, so splitting has to end although the
// total stays above the limit. The read then returns the 30 pages it can get instead of recursing
// forever or failing.
TEST(VtexOrders, WindowThatCannotSplitYieldsItsFirstPages) {
    VtexStoreOptions o = store_of(0);
    const std::int64_t instant = simulador::vtex_day_start_ms("2024-03-05") + 12345;
    // Gives 3,500 orders the same creation time, which makes 35 pages where 30 can be read.
    o.creation_times_ms.assign(3500, instant);
    VtexSimulator sim(o);
    sim.start();
    Progress progress;
    auto got = read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
    EXPECT_EQ(got.size(), 3000u);
    std::set<std::string> ids;
    for (const auto &e : got)
        ids.insert(e.orderId);
    // Equal to the size of the result, so no order was repeated on the way through the nested
    // windows.
    EXPECT_EQ(ids.size(), 3000u);
    // the innermost window reports the API's total but reads its 30 pages only
    EXPECT_EQ(progress.fraction_of("Total: 3500 pedidos | 30 paginas..."), 0.05);
    EXPECT_EQ(progress.fraction_of("3000 pedidos extraidos"), 0.25);
}

// Compares the coverage record with what can be counted from outside: the orders returned and the
// split messages reported. The three stores stand for no split, splits that reach every order, and
// splits that run into a single instant.
TEST(VtexOrders, CoverageSumsTheTotalsOfTheWindowsRead) {
    struct Case {
        int orders;
        bool one_instant; // every order in one millisecond: windows stop splitting
    };
    for (const Case c : {Case{2500, false}, Case{7000, false}, Case{3500, true}}) {
        VtexStoreOptions o = store_of(c.orders);
        if (c.one_instant)
            o.creation_times_ms.assign(static_cast<std::size_t>(c.orders),
                                       simulador::vtex_day_start_ms("2024-03-05") + 12345);
        VtexSimulator sim(o);
        sim.start();
        Progress progress;
        ReadCoverage cov;
        // A leftover value from an earlier read must be cleared, or it would be reported as a
        // failure of this one.
        cov.falhas_estoque = 9; // a read starts from nothing
        auto got = run(
            [&] {
                return vtex_orders(access_to(sim), "2024-03-01", "2024-03-10", progress.cb(), &cov);
            },
            std::make_shared<net::FakeSleeper>());
        std::int64_t splits = 0;
        // Searching backwards from position 0 matches only at the start of the message, which
        // makes this a prefix test.
        for (const auto &m : progress.messages())
            splits += m.rfind("Subdividindo", 0) == 0;
        EXPECT_EQ(cov.lidos, static_cast<std::int64_t>(got.size())) << c.orders;
        EXPECT_EQ(cov.janelas_divididas, splits) << c.orders;
        EXPECT_EQ(cov.falhas_estoque, 0);
        if (c.one_instant) {
            // the innermost window reports all of them but serves 30 pages only
            EXPECT_EQ(cov.lidos, 3000);
            EXPECT_GE(cov.total_plataforma, c.orders);
        } else {
            EXPECT_EQ(cov.total_plataforma, c.orders);
            EXPECT_EQ(cov.lidos, c.orders);
        }
        // Splits are expected exactly when the total exceeds 3,000: none for 2,500, at least one
        // for 7,000 and for 3,500.
        EXPECT_EQ(cov.janelas_divididas > 0, c.orders > 3000) << c.orders;
    }
}

// Catches the exceptions by hand because status and text are checked as well as the type. A
// refused filter surfaces with the response body in its message, while refused credentials have an
// error type of their own.
TEST(VtexOrders, PermanentFailureOnFirstPageFails) {
    VtexSimulator sim(store_of(10));
    sim.start();
    sim.server().script("GET", simulador::VTEX_ORDER_LIST_RE,
                        {simulador::FakeResponse::json(R"({"error":"filtro invalido"})", 400)});
    Progress progress;
    try {
        read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
        FAIL() << "no failure";
    } catch (const VtexPermanentError &e) {
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ(std::string(e.what()), R"(HTTP 400: {"error":"filtro invalido"})");
    }
    // a refused token: the words that say what to do
    sim.set_credentials(sim.options().app_key, "outro-token");
    // The access is still built from the store's options, so the read sends the former token and
    // gets a 401.
    try {
        read_orders(sim, progress, std::make_shared<net::FakeSleeper>());
        FAIL() << "no failure";
    } catch (const CredenciaisRecusadasError &e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.mensagem(), credenciais_recusadas("vtex", 401));
    }
}

// Three failures cost waits of 1, 2 and 4 seconds, doubling each time, and the fourth request
// succeeds with all 50 orders.
TEST(VtexOrders, UnstableFirstPageWaitsOneTwoFourSeconds) {
    VtexSimulator sim(store_of(50));
    sim.start();
    sim.fail(simulador::VTEX_ORDER_LIST_RE, 3, 503);
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    auto got = read_orders(sim, progress, sleeper);
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4}));
    int unstable = 0;
    for (const auto &m : progress.messages())
        unstable += m.rfind("VTEX instavel", 0) == 0;
    // Short troubles stay quiet: of the three retries only the third, with its wait of 4 seconds,
    // is announced.
    EXPECT_EQ(unstable, 1);
    EXPECT_TRUE(
        progress.has("VTEX instavel (HTTP 503, pedidos p.1) \u2014 tentativa 3, aguardando 4s..."));
    // One ping for each second waited: 1 + 2 + 4.
    EXPECT_EQ(progress.pings(), 7u);
}

// The server's Retry-After value replaces the doubling delays, so the first wait is already the
// full 120 seconds.
TEST(VtexOrders, ThrottledPageHonoursRetryAfter) {
    VtexSimulator sim(store_of(50));
    sim.start();
    sim.throttle(simulador::VTEX_ORDER_LIST_RE, 1, "120");
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    read_orders(sim, progress, sleeper);
    EXPECT_EQ(sleeper->waits(), std::vector<double>{120});
    EXPECT_EQ(progress.pings(), 120u); // one a second
    EXPECT_TRUE(progress.has("Limite de requisicoes da VTEX (pedidos p.1) \u2014 aguardando 120s e "
                             "tentando de novo..."));
}

// A stop request can take effect only if a long wait is slept in one-second pieces with a check
// after each one. Sleeping the 60 seconds in one go would leave the user waiting for the rest.
TEST(VtexOrders, StopDuringALongWaitEndsWithinASecond) {
    VtexSimulator sim(store_of(50));
    sim.start();
    sim.throttle(simulador::VTEX_ORDER_LIST_RE, 1, "60");
    Progress progress;
    auto sleeper = std::make_shared<net::FakeSleeper>();
    int steps = 0;
    // Runs on each sleep of the fake sleeper, so the stop arrives at a known second and no second
    // thread is needed.
    sleeper->on_sleep = [&](double) {
        if (++steps == 3)
            progress.stop = true; // the user presses stop during the 3rd second
    };
    EXPECT_THROW(read_orders(sim, progress, sleeper), OperacaoCancelada);
    EXPECT_EQ(sleeper->total(), 3); // the ping right after that second raised the stop
    // Only the throttled request went out; after the stop the page is not tried again.
    EXPECT_EQ(order_list_requests(sim), 1u);
}

namespace {

// A VTEX order list that keeps creation instants to the microsecond, as VTEX does (it writes
// seven fractional digits), and compares the filter's bounds at that precision.
struct MicrosecondOrderList {
    std::vector<std::pair<std::string, std::int64_t>> orders; // id, microseconds since epoch
    // Declared after the orders and so destroyed before them, which keeps the vector alive for as
    // long as the server that reads it.
    fakes::FakeServer server{8};

    // Expects the date and time in full; %n stores how many characters were read, 19 for that
    // form, and one more skips the dot. Fraction digits are read up to the sixth and padded with
    // zeros when fewer: ".999Z" becomes 999,000 microseconds. Reading stops at the first character
    // that is not a digit, so a closing bracket after the Z does no harm.
    static std::int64_t parse_us(const std::string &iso) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
        std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n);
        std::int64_t frac = 0;
        int digits = 0;
        for (std::size_t i = static_cast<std::size_t>(n) + 1;
             i < iso.size() && std::isdigit(static_cast<unsigned char>(iso[i])); ++i)
            if (digits < 6)
                frac = frac * 10 + (iso[i] - '0'), ++digits;
        for (; digits < 6; ++digits)
            frac *= 10;
        using namespace std::chrono;
        auto day = sys_days(year{y} / month{unsigned(mo)} / std::chrono::day{unsigned(d)});
        // The 60LL makes the sum 64 bits wide; a day has 86,400,000,000 microseconds, too many for
        // a 32-bit int.
        return duration_cast<microseconds>(day.time_since_epoch()).count() +
               ((h * 60LL + mi) * 60 + s) * 1'000'000 + frac;
    }

    // Add the orders before calling this, since they are sorted once here and paged as they stand.
    // The route keeps a pointer to this object, so it must not be moved or copied afterwards.
    void start() {
        std::sort(orders.begin(), orders.end(),
                  [](const auto &a, const auto &b) { return a.second > b.second; }); // newest first
        server.route("GET", "/api/oms/pvt/orders", [this](const simulador::FakeRequest &r) {
            std::string f = r.param("f_creationDate").value_or("");
            auto to = f.find(" TO ");
            const auto from_us = parse_us(f.substr(f.find('[') + 1, to));
            const auto to_us = parse_us(f.substr(to + 4));
            const int page = std::stoi(r.param("page").value_or("1"));
            if (page > 30)
                return simulador::FakeResponse::error(400, "Max page exceed ( 30 )");
            std::vector<std::string> hits;
            // Both bounds are inclusive and have only millisecond digits. An end of 11:59:59.999Z
            // means .999000, so an order at .999400 lies outside it and must be found by the next
            // window.
            for (const auto &[id, us] : orders)
                if (us >= from_us && us <= to_us)
                    hits.push_back(id);
            std::string list;
            const std::size_t first = static_cast<std::size_t>(page - 1) * 100;
            for (std::size_t k = first; k < std::min(hits.size(), first + 100); ++k)
                list += std::string(list.empty() ? "" : ",") + "{\"orderId\":\"" + hits[k] + "\"}";
            // Adding 99 before dividing rounds the page count up: 3,005 orders give 31 pages, one
            // more than can be read.
            return simulador::FakeResponse::json(
                "{\"list\":[" + list + "],\"paging\":{\"total\":" + std::to_string(hits.size()) +
                ",\"pages\":" + std::to_string((hits.size() + 99) / 100) + "}}");
        });
        server.start();
    }
};

} // namespace

TEST(VtexOrders, SplitLosesNoOrderCreatedBelowTheMillisecond) {
    // One day: mid falls at 11:59:59.9995, inside the millisecond 11:59:59.999 that the first
    // half's end is written as. Orders in that millisecond's later part, and on both sides of
    // mid, must each come back once; 3,000 more orders force the split.
    MicrosecondOrderList api;
    const std::int64_t day_us = MicrosecondOrderList::parse_us("2024-03-01T00:00:00.000Z");
    // Steps of 28.799 seconds put the last of these orders at 86,368.201 seconds, still inside the
    // day, so all of them count towards the total that forces the split.
    for (int i = 0; i < 3000; ++i)
        api.orders.emplace_back("bulk-" + std::to_string(i), day_us + i * 28'799'000LL);
    for (const char *at : {"2024-03-01T11:59:59.999000Z", "2024-03-01T11:59:59.999400Z",
                           "2024-03-01T11:59:59.999500Z", "2024-03-01T11:59:59.999999Z",
                           "2024-03-01T12:00:00.000000Z"})
        api.orders.emplace_back(std::string("edge ") + at, MicrosecondOrderList::parse_us(at));
    api.start();

    Progress progress;
    VtexAccess access{"loja", "k", "t", api.server.base_url()};
    auto got = run([&] { return vtex_orders(access, "2024-03-01", "2024-03-01", progress.cb()); },
                   std::make_shared<net::FakeSleeper>());
    std::set<std::string> ids;
    for (const auto &e : got)
        EXPECT_TRUE(ids.insert(e.orderId).second) << "twice: " << e.orderId;
    EXPECT_EQ(ids.size(), api.orders.size());
    // The size check tells that something is missing; this loop names which order it was.
    for (const auto &[id, us] : api.orders)
        EXPECT_TRUE(ids.count(id)) << "lost: " << id;
    // Proves that the period really was divided; without a split, the orders around mid would test
    // nothing.
    EXPECT_TRUE(progress.has(
        "Subdividindo o periodo automaticamente para garantir que nenhum pedido fique de fora..."));
}
