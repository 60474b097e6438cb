/*
 * Checks FakeServer over real loopback HTTP: a test registers routes, scripted answers,
 * interceptors or a guard, starts the server and drives it with an httplib client. Together the
 * tests fix the order in which a request is decided: interceptors first, then the script queued
 * for its path, then the route, the guard and the handler. A scripted answer is used up by the
 * request that receives it, so the order of requests inside a test matters. Timing, dropped
 * connections and parallel handlers are checked from the client's side as well.
 */
#include "fakes/fake_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

using namespace morvelta::simulador;
using namespace morvelta::fakes;

namespace {

// The path goes into the JSON text unescaped, so use this handler only with paths free of quotes
// and backslashes.
FakeResponse echo(const FakeRequest &r) {
    return FakeResponse::json("{\"path\":\"" + r.path + "\"}");
}

} // namespace

TEST(FakeServer, RoutesByMethodAndWholePathAndRecordsRequests) {
    FakeServer srv;
    srv.route("GET", "/api/items/(\\d+)", echo);
    srv.route("POST", "/api/items",
              [](const FakeRequest &r) { return FakeResponse::json(r.body, 201); });
    srv.start();
    ASSERT_GT(srv.port(), 0);
    EXPECT_EQ(srv.base_url(), "http://127.0.0.1:" + std::to_string(srv.port()));

    httplib::Client cli(srv.base_url());
    // The filter value is sent percent-encoded, so the checks below can tell the raw query from
    // the decoded parameter.
    auto a = cli.Get("/api/items/42?page=2&f_creationDate=creationDate%3A%5Ba%20TO%20b%5D",
                     httplib::Headers{{"X-VTEX-API-AppKey", "k1"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, R"({"path":"/api/items/42"})");
    EXPECT_EQ(a->get_header_value("Content-Type"), "application/json");

    auto b = cli.Post("/api/items", R"({"x":1})", "application/json");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 201);
    EXPECT_EQ(b->body, R"({"x":1})");

    // Each miss breaks one part of a registered route: an extra segment after the match, letters
    // where digits are required, and a method with no route on that path.
    struct Miss {
        const char *method;
        const char *path;
    } misses[] = {
        {"GET", "/api/items/42/extra"}, {"GET", "/api/items/x"}, {"DELETE", "/api/items"}};
    for (const auto &m : misses) {
        auto r = std::string(m.method) == "GET" ? cli.Get(m.path) : cli.Delete(m.path);
        ASSERT_TRUE(r) << m.path;
        EXPECT_EQ(r->status, 404) << m.method << " " << m.path;
    }

    const auto reqs = srv.requests();
    // Unmatched requests are recorded too: one GET, one POST and three misses make 5.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(srv.request_count(), 5);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/items/42");
    EXPECT_EQ(reqs[0].query, "page=2&f_creationDate=creationDate%3A%5Ba%20TO%20b%5D");
    EXPECT_EQ(reqs[0].param("page"), "2");
    // `query` keeps the text as sent, while param() decodes it: %3A becomes ':', %5B becomes '['
    // and %20 a space.
    EXPECT_EQ(reqs[0].param("f_creationDate"), "creationDate:[a TO b]");
    // A missing parameter is nullopt, but a missing header is an empty string, so header() cannot
    // tell absent from empty.
    EXPECT_EQ(reqs[0].param("missing"), std::nullopt);
    // Header names match whatever their case; this one was sent as X-VTEX-API-AppKey.
    EXPECT_EQ(reqs[0].header("x-vtex-api-appkey"), "k1");
    EXPECT_EQ(reqs[0].header("X-Absent"), "");
    EXPECT_EQ(reqs[1].body, R"({"x":1})");
    // a pair splits at its first '=' only
    const auto q = parse_query("_fields=email&_where=userId=ab-12&flag&x=a+b%2Bc");
    EXPECT_EQ(q.find("_where")->second, "userId=ab-12");
    EXPECT_EQ(q.find("flag")->second, "");
    // '+' has to become a space before %2B is decoded; the other way round "a+b%2Bc" would end as
    // "a b c".
    EXPECT_EQ(q.find("x")->second, "a b+c");
    // The pattern needs a slash after items, which leaves out the POST and the DELETE; the three
    // GETs count, 404s included.
    EXPECT_EQ(srv.requests_matching("/api/items/.*").size(), 3u);
}

TEST(FakeServer, ScriptedAnswersComeFirstInOrderThenTheRoute) {
    FakeServer srv;
    srv.route("GET", "/orders", echo);
    // Three answers are queued for five requests, so the last two fall through to the route.
    srv.script("GET", "/orders",
               {FakeResponse::too_many_requests("3"), FakeResponse::error(503),
                FakeResponse::error(502, "bad gateway")});
    srv.script("GET", "/other", {FakeResponse::error(500)});
    srv.start();

    httplib::Client cli(srv.base_url());
    struct Step {
        int status;
        const char *retry_after;
    } steps[] = {{429, "3"}, {503, ""}, {502, ""}, {200, ""}, {200, ""}};
    for (const auto &s : steps) {
        auto r = cli.Get("/orders");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, s.status);
        EXPECT_EQ(r->get_header_value("Retry-After"), s.retry_after);
    }
    // the script of another path was left alone
    auto other = cli.Get("/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 500);
}

TEST(FakeServer, InterceptorsAnswerBeforeScriptsAndCanPass) {
    FakeServer srv;
    srv.route("GET", "/list", echo);
    srv.script("GET", "/list", {FakeResponse::error(503)});
    srv.intercept([](const FakeRequest &r) -> std::optional<FakeResponse> {
        if (r.param("page") == "7")
            return FakeResponse::error(400, "page too deep");
        // nullopt hands the request on to the scripts and the route.
        return std::nullopt;
    });
    srv.start();
    httplib::Client cli(srv.base_url());
    auto bad = cli.Get("/list?page=7");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("page too deep"), std::string::npos);
    auto scripted = cli.Get("/list?page=1");
    ASSERT_TRUE(scripted);
    // The 503 is still queued because the intercepted request never reached the script.
    EXPECT_EQ(scripted->status, 503);
    srv.clear_faults();
    auto bad_again = cli.Get("/list?page=7");
    ASSERT_TRUE(bad_again);
    // The same address now reaches the route, so clear_faults() removes interceptors as well as
    // scripts.
    EXPECT_EQ(bad_again->status, 200);
}

TEST(FakeServer, GuardChecksRoutedRequestsAfterScriptsAndHandlersGetTheCaptures) {
    FakeServer srv;
    srv.route("GET", "(/[^/]+)?/items/([^/]+)/parts", [](const FakeRequest &r) {
        // Captures leave out the whole match, and an optional group that took no part still holds
        // its place as "", so index 1 is the item in both forms of the path.
        return FakeResponse::json("[\"" + r.captures.at(0) + "\",\"" + r.captures.at(1) + "\"]");
    });
    srv.guard([](const FakeRequest &r) -> std::optional<FakeResponse> {
        // `route` holds the pattern as registered, not the path requested, which lets one guard
        // tell routes apart.
        if (r.route != "(/[^/]+)?/items/([^/]+)/parts")
            return FakeResponse::error(500, "guard saw another route");
        if (r.header("X-Key") != "ok")
            return FakeResponse::error(401, "bad key");
        return std::nullopt;
    });
    srv.script("GET", "/items/1/parts", {FakeResponse::too_many_requests("1")});
    srv.start();
    httplib::Client cli(srv.base_url());
    const httplib::Headers key{{"X-Key", "ok"}};
    struct Case {
        const char *path;
        bool with_key;
        int status;
        const char *body;
    };
    // The order of the rows counts: the first request uses up the scripted 429, so the same
    // request in the second row reaches the guard.
    const Case cases[] = {
        {"/items/1/parts", false, 429, nullptr}, // a script answers before the guard
        {"/items/1/parts", false, 401, nullptr},
        {"/items/caf%C3%A9/parts", true, 200,
         R"(["","café"])"}, // decoded; a group that took no part
        {"/loja/items/7/parts", true, 200, R"(["/loja","7"])"},
        {"/nowhere", false, 404, nullptr}, // no route, no guard
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto res = c.with_key ? cli.Get(c.path, key) : cli.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.body) {
            EXPECT_EQ(res->body, c.body);
        }
    }
    srv.clear_faults();
    auto still_guarded = cli.Get("/items/1/parts");
    ASSERT_TRUE(still_guarded);
    EXPECT_EQ(still_guarded->status, 401) << "clear_faults keeps the guard";
}

TEST(FakeServer, HandlerExceptionBecomes500AndServerGoesOn) {
    FakeServer srv;
    srv.route("GET", "/boom",
              [](const FakeRequest &) -> FakeResponse { throw std::runtime_error("kaput"); });
    srv.route("GET", "/ok", echo);
    srv.start();
    httplib::Client cli(srv.base_url());
    auto r = cli.Get("/boom");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // The text of the exception travels in the body, so a failing handler can be diagnosed from
    // the client.
    EXPECT_NE(r->body.find("kaput"), std::string::npos);
    auto ok = cli.Get("/ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST(FakeServer, LatencyAndDelayAreAddedToAnswers) {
    FakeServer srv;
    srv.route("GET", "/x", echo);
    FakeResponse slow = FakeResponse::json("{}");
    // This delay belongs to one answer, while set_latency() applies to both requests: 50 + 30 = 80
    // ms for the first, 30 ms for the second.
    slow.delay_s = 0.05;
    srv.script("GET", "/x", {slow});
    srv.set_latency(0.03);
    srv.start();
    httplib::Client cli(srv.base_url());
    using SteadyClock = std::chrono::steady_clock;
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(cli.Get("/x"));
    auto t1 = SteadyClock::now();
    ASSERT_TRUE(cli.Get("/x"));
    auto t2 = SteadyClock::now();
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(80)); // latency + scripted delay
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(30)); // latency only
    EXPECT_LT(t2 - t1, std::chrono::milliseconds(80));
}

TEST(FakeServer, SlowAnswerPastTheClientTimeLimitAndStopWakesIt) {
    // Held by pointer so that the destruction itself can be timed below.
    auto srv = std::make_unique<FakeServer>();
    FakeResponse stall = FakeResponse::json("{}");
    stall.delay_s = 30;
    srv->script("GET", "/slow", {stall});
    srv->start();
    httplib::Client cli(srv->base_url());
    // 0 s plus 100,000 µs is a limit of 100 ms, far below the 30 s stall.
    cli.set_read_timeout(0, 100'000);
    auto r = cli.Get("/slow");
    EXPECT_FALSE(r); // the client gave up
    const auto t0 = std::chrono::steady_clock::now();
    srv.reset(); // stop() must not wait the 30 s out
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(FakeServer, DroppedConnectionIsABrokenTransfer) {
    FakeServer srv;
    FakeResponse cut = FakeResponse::json(R"({"list":[]})");
    cut.drop_connection = true;
    // Only the first request meets the script; the second one shows that the server still answers
    // after the cut.
    srv.script("GET", "/cut", {cut});
    srv.route("GET", "/cut", echo);
    srv.start();
    httplib::Client cli(srv.base_url());
    auto r = cli.Get("/cut");
    EXPECT_FALSE(r) << "status " << (r ? r->status : 0) << " body " << (r ? r->body : "");
    auto again = cli.Get("/cut");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST(FakeServer, SustainsSixtyConcurrentRequests) {
    constexpr int N = 60;
    // 64 is above the 60 clients, so the server's own limit does not hold the peak down.
    FakeServer srv(64);
    // Every handler waits until all N are inside at once (or a generous time-out), so the
    // peak shows whether the server really runs N handlers together.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    srv.route("GET", "/c", [&](const FakeRequest &) {
        std::unique_lock lock(mu);
        ++inside;
        cv.notify_all();
        // Waiting releases the mutex so that other handlers can enter. `inside` is never lowered,
        // so once it reaches 60 the second and third rounds pass without waiting.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= N; });
        return FakeResponse::json("{}");
    });
    srv.set_latency(0.02);
    srv.start();
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < N; ++i) {
        clients.emplace_back([&] {
            httplib::Client cli(srv.base_url());
            for (int k = 0; k < 3; ++k) {
                auto r = cli.Get("/c");
                if (r && r->status == 200)
                    ++ok;
            }
        });
    }
    // The threads use cli-independent locals of this test by reference, so they must end before
    // the counters are read and those locals go away.
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(ok.load(), 3 * N);
    // Each thread has one request open at a time, so the peak cannot pass N and equals it only if
    // all were inside together.
    EXPECT_EQ(srv.max_concurrent(), N);
    EXPECT_EQ(srv.request_count(), 3 * N);
}
