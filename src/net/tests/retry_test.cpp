#include "common/progress.h"
#include "net/http_utils.h"
#include "net/retry.h"
#include "net/time.h"
#include "run_util.h"
#include "test_server.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::net {
namespace {

using testing::run;
using testing::Scripted;
using testing::TestServer;

Scripted status(int s, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string body = "{}") {
    return Scripted{.status = s, .body = std::move(body), .headers = std::move(headers)};
}
Scripted too_many(std::string retry_after = "") {
    if (retry_after.empty())
        return status(429);
    return status(429, {{"Retry-After", retry_after}});
}
Scripted slow() { return Scripted{.delay_ms = 2000}; }

// Loop, fake time and a callback that records what it is told.
class RetryTest : public ::testing::Test {
  protected:
    RetryTest() { install_sleeper(io, sleeper); }

    ProgressCallback recorder() {
        return [this](std::optional<std::string> msg, std::optional<double> pct) {
            EXPECT_FALSE(pct.has_value()) << "retry messages carry no fraction";
            if (msg)
                messages.push_back(*msg);
            else
                ++pings;
        };
    }

    TestServer server;
    asio::io_context io;
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>();
    HttpClient client{io.get_executor()};
    std::vector<std::string> messages;
    int pings = 0;
};

TEST_F(RetryTest, SleepPingsAfterEachStepOfAtMostOneSecond) {
    struct Case {
        double seconds;
        std::vector<double> steps;
    };
    for (const Case &c : {Case{2.5, {1, 1, 0.5}}, Case{0, {}}, Case{1, {1}}, Case{0.3, {0.3}},
                          Case{3, {1, 1, 1}}}) {
        sleeper->clear();
        pings = 0;
        run(io, sleep_checking_cancel(c.seconds, recorder()));
        EXPECT_EQ(sleeper->steps(), c.steps) << c.seconds;
        EXPECT_EQ(pings, static_cast<int>(c.steps.size())) << c.seconds;
    }
    // Without a callback it only waits.
    sleeper->clear();
    run(io, sleep_checking_cancel(2.5, {}));
    EXPECT_EQ(sleeper->steps(), (std::vector<double>{1, 1, 0.5}));
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{2.5}));
}

TEST_F(RetryTest, StopDuringAWaitLeavesAfterThePingThatRaises) {
    int calls = 0;
    ProgressCallback stop_on_third = [&](std::optional<std::string>, std::optional<double>) {
        if (++calls == 3)
            throw OperacaoCancelada{};
    };
    EXPECT_THROW(run(io, sleep_checking_cancel(60, stop_on_third)), OperacaoCancelada);
    EXPECT_EQ(sleeper->steps(), (std::vector<double>{1, 1, 1}));

    // The same stop passes through the retry loop in the middle of a 429 wait.
    sleeper->clear();
    calls = 0;
    server.script("/r", {too_many("60")});
    EXPECT_THROW(run(io, get_json_retry(client, server.url("/r"), {}, 30, stop_on_third, "x")),
                 OperacaoCancelada);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{60}));
    EXPECT_EQ(sleeper->steps(), (std::vector<double>{1, 1}));
    EXPECT_EQ(server.hits("/r"), 1);
}

// Each case scripts the answers before a final 200 and states the waits and messages.
// Attempt numbers, delays and the every-third-attempt rule are visible in the texts.
struct LoopCase {
    const char *name;
    std::vector<Scripted> answers;
    std::vector<double> waits;
    std::vector<std::string> messages;
};

std::vector<LoopCase> loop_cases() {
    const std::string d = "\u2014";
    return {
        {"503 three times then 200",
         {status(503), status(503), status(503)},
         {1, 2, 4},
         {"API instavel (HTTP 503, lbl) " + d + " tentativa 3, aguardando 4s..."}},
        {"Retry-After larger than the delay, and the delay doubles anyway",
         {too_many("120"), status(500)},
         {120, 2},
         {"Limite de requisicoes (lbl) " + d + " aguardando 120s e tentando de novo..."}},
        {"Retry-After smaller than the delay",
         {status(502), status(504), too_many("0.5")},
         {1, 2, 4},
         {"Limite de requisicoes (lbl) " + d + " aguardando 4s e tentando de novo..."}},
        {"Retry-After as a date or garbage, and 429 without it",
         {too_many("Wed, 21 Oct 2026 07:28:00 GMT"), too_many("soon"), too_many(), too_many("inf")},
         {1, 2, 4, 8},
         {"Limite de requisicoes (lbl) " + d + " aguardando 1s e tentando de novo...",
          "Limite de requisicoes (lbl) " + d + " aguardando 2s e tentando de novo...",
          "Limite de requisicoes (lbl) " + d + " aguardando 4s e tentando de novo...",
          "Limite de requisicoes (lbl) " + d + " aguardando 8s e tentando de novo..."}},
        {"fractional waits are written whole, ties to even",
         {too_many("2.5"), too_many("3.5"), too_many("4.4")},
         {2.5, 3.5, 4.4},
         {"Limite de requisicoes (lbl) " + d + " aguardando 2s e tentando de novo...",
          "Limite de requisicoes (lbl) " + d + " aguardando 4s e tentando de novo...",
          "Limite de requisicoes (lbl) " + d + " aguardando 4s e tentando de novo..."}},
        {"409 and 422 are unexpected answers, retried",
         {status(409), status(422), status(409)},
         {1, 2, 4},
         {"Resposta inesperada (HTTP 409, lbl) " + d + " tentativa 3, aguardando 4s..."}},
        {"delays cap at 60; a message every third attempt",
         {status(500), status(500), status(500), status(500), status(500), status(500), status(500),
          status(500), status(500)},
         {1, 2, 4, 8, 16, 32, 60, 60, 60},
         {"API instavel (HTTP 500, lbl) " + d + " tentativa 3, aguardando 4s...",
          "API instavel (HTTP 500, lbl) " + d + " tentativa 6, aguardando 32s...",
          "API instavel (HTTP 500, lbl) " + d + " tentativa 9, aguardando 60s..."}},
        {"time-outs of the attempt",
         {slow(), slow(), slow()},
         {1, 2, 4},
         {"Timeout/erro de rede (lbl) " + d + " tentativa 3, aguardando 4s..."}},
    };
}

TEST_F(RetryTest, WaitsAndMessages) {
    const std::vector<LoopCase> cases = loop_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LoopCase &c = cases[i];
        std::string path = "/loop" + std::to_string(i);
        server.script(path, c.answers);
        server.script(path, {status(200, {{"X-Final", "yes"}}, R"({"final":true})")});
        sleeper->clear();
        messages.clear();
        pings = 0;
        auto [body, headers] =
            run(io, get_json_retry(client, server.url(path), {}, 0.3, recorder(), "lbl"));
        EXPECT_EQ(headers.get("x-final"), "yes") << c.name;
        EXPECT_EQ(body, Json::parse(R"({"final":true})")) << c.name;
        EXPECT_EQ(sleeper->waits(), c.waits) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        int expected_pings = 0;
        for (double w : c.waits)
            expected_pings += static_cast<int>(std::ceil(w));
        EXPECT_EQ(pings, expected_pings) << c.name;
        EXPECT_EQ(server.hits(path), static_cast<int>(c.answers.size()) + 1) << c.name;
    }
}

TEST_F(RetryTest, PermanentStatusesFailAtOnce) {
    for (int code : {400, 401, 403, 404}) {
        std::string path = "/p" + std::to_string(code);
        server.script(path, {status(code, {}, "nao encontrado")});
        sleeper->clear();
        try {
            run(io, get_json_retry(client, server.url(path), {}, 5, recorder(), "lbl"));
            FAIL() << code;
        } catch (const PermanentAPIError &e) {
            EXPECT_EQ(e.status, code);
            EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(code));
        }
        EXPECT_TRUE(sleeper->waits().empty());
        EXPECT_EQ(server.hits(path), 1);
    }
    EXPECT_TRUE(messages.empty());
}

// A name that does not resolve is not retried, whatever the policy: the failure names the host
// (".invalid" never resolves) and no wait is spent. The time limit is well past the system
// resolver's 5 s retry of a lost query, so a slow name server still gives its answer.
TEST_F(RetryTest, HostThatDoesNotResolveFailsAtOnceNamingIt) {
    RetryPolicy limited;
    limited.max_attempts = 6;
    for (const RetryPolicy &policy : {RetryPolicy{}, limited}) {
        sleeper->clear();
        try {
            run(io, retry_get(client, get_request("http://conta-errada.invalid/api/x", {}, 30),
                              recorder(), "lbl", OK_200, policy));
            FAIL() << "a host that does not resolve must fail";
        } catch (const HostNotResolvedError &e) {
            EXPECT_EQ(e.host(), "conta-errada.invalid");
            EXPECT_EQ(e.motivo(), "host_nao_encontrado");
            EXPECT_NE(e.mensagem().find("conta-errada.invalid"), std::string::npos);
            EXPECT_NE(e.mensagem().find("Confira a conta"), std::string::npos);
        }
        EXPECT_TRUE(sleeper->waits().empty());
    }
    EXPECT_TRUE(messages.empty());
}

// A policy of its own: which statuses are permanent, an attempt limit, its failure and its
// messages; the loop only counts, waits and asks.
TEST_F(RetryTest, PolicyDecidesPermanenceLimitFailureAndWording) {
    struct Refused {
        int status;
        std::string error;
        bool exhausted;
        bool had_answer;
    };
    RetryPolicy policy;
    policy.permanent = [](int s) { return s == 409; };
    policy.max_attempts = 4;
    policy.message = [](const RetryWait &w) -> std::optional<std::string> {
        return std::string(w.label) + " " + std::to_string(static_cast<int>(w.cause)) + " " +
               std::to_string(w.status) + " #" + std::to_string(w.attempt) + " " +
               whole_seconds(w.wait_s);
    };
    policy.fail = [](const RetryFailure &f) {
        throw Refused{f.status, f.error, f.exhausted, f.response != nullptr};
    };
    auto get = [&](const std::string &path, double timeout_s) {
        return run(io, retry_get(client, get_request(server.url(path), {}, timeout_s), recorder(),
                                 "p", OK_200, policy));
    };

    // 404 is retried under this policy; 409 is its permanent status.
    server.script("/own", {status(404), too_many("7"), status(409, {}, "conflito")});
    try {
        get("/own", 5);
        FAIL();
    } catch (const Refused &r) {
        EXPECT_EQ(r.status, 409);
        EXPECT_FALSE(r.exhausted);
        EXPECT_TRUE(r.had_answer);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"p 2 404 #1 1", "p 0 429 #2 7"}));
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 7}));

    // The limit ends the fourth attempt, on an answer or on a time-out, without its wait.
    for (bool timeouts : {false, true}) {
        sleeper->clear();
        messages.clear();
        const std::string path = timeouts ? "/own-slow" : "/own-503";
        server.script(path, std::vector<Scripted>(4, timeouts ? slow() : status(503)));
        try {
            get(path, timeouts ? 0.1 : 5);
            FAIL() << path;
        } catch (const Refused &r) {
            EXPECT_TRUE(r.exhausted) << path;
            EXPECT_EQ(r.status, timeouts ? 0 : 503) << path;
            EXPECT_EQ(r.had_answer, !timeouts) << path;
            EXPECT_EQ(r.error.empty(), !timeouts) << path;
        }
        EXPECT_EQ(server.hits(path), 4) << path;
        EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4})) << path;
        EXPECT_EQ(messages.size(), 3u) << path;
    }

    // Without a failure of its own the loop throws PermanentAPIError; without messages it
    // posts nothing.
    policy.fail = nullptr;
    policy.message = nullptr;
    messages.clear();
    server.script("/own-default", {status(503), status(409)});
    try {
        get("/own-default", 5);
        FAIL();
    } catch (const PermanentAPIError &e) {
        EXPECT_EQ(e.status, 409);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(RetryTest, SuccessBodies) {
    // Empty body: null. Another success status when asked for. Not JSON: fails at once.
    server.script("/empty", {status(200, {}, "")});
    auto [empty, h] = run(io, get_json_retry(client, server.url("/empty"), {}));
    EXPECT_TRUE(empty.is_null());

    server.script("/partial", {status(206, {{"resources", "0-0/1234"}}, R"([{"a":1}])")});
    auto [partial, ph] =
        run(io, get_json_retry(client, server.url("/partial"), {}, 5, {}, "c", {200, 206}));
    EXPECT_EQ(partial[0]["a"], 1);

    server.script("/html", {status(200, {}, "<html>")});
    EXPECT_THROW(run(io, get_json_retry(client, server.url("/html"), {})), Json::parse_error);
    EXPECT_EQ(server.hits("/html"), 1);

    // Objects keep the order of the answer.
    server.script("/order", {status(200, {}, R"({"Tamanho":"M","Cor":"Azul"})")});
    Json ordered = run(io, get_json_retry(client, server.url("/order"), {})).first;
    EXPECT_EQ(ordered.begin().key(), "Tamanho");

    // The raw read hands back the body untouched.
    server.script("/raw", {status(503), status(200, {}, R"({"x": 1})")});
    Response raw = run(io, get_body_retry(client, server.url("/raw"), {}, 5, {}, "r"));
    EXPECT_EQ(raw.body, R"({"x": 1})");
    EXPECT_EQ(raw.status, 200);
}

// Connectors call with the defaults from inside their own coroutines.
TEST_F(RetryTest, DefaultArgumentsFromInsideACoroutine) {
    server.script("/d", {status(503), status(200, {}, R"([1,2])")});
    server.script("/dv", {status(200, {}, R"({"v":1})")});
    std::string url = server.url("/d"), url_v = server.url("/dv");
    HeaderList headers;
    headers.emplace_back("X-Token", "k");
    auto got = run(io, [&]() -> asio::awaitable<std::pair<Json, Json>> {
        auto [a, h] = co_await get_json_retry(client, url, headers);
        auto [b, hb] = co_await get_json_retry(client, url_v, headers);
        co_return std::pair<Json, Json>{a, b};
    }());
    EXPECT_EQ(got.first, Json::parse("[1,2]"));
    EXPECT_EQ(got.second["v"], 1);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1}));
}

TEST_F(RetryTest, SameRequestOnEveryAttempt) {
    server.script("/h", {status(503), status(429)});
    run(io, get_json_retry(client, server.url("/h"), {{"X-Token", "k1"}}, 5));
    EXPECT_EQ(server.hits("/h"), 3);
    EXPECT_EQ(server.last_header("/h", "X-Token"), "k1");
}

TEST(RetryHelpers, WholeSecondsAndRetryAfter) {
    struct W {
        double in;
        const char *out;
    };
    for (W w : {W{0.5, "0"}, W{1.5, "2"}, W{2.5, "2"}, W{3.5, "4"}, W{4.4, "4"}, W{60, "60"},
                W{120, "120"}}) {
        EXPECT_EQ(whole_seconds(w.in), w.out) << w.in;
    }
    EXPECT_EQ(retry_after_seconds("120"), 120);
    EXPECT_EQ(retry_after_seconds(" 0.5 "), 0.5);
    for (const char *bad : {"", "Wed, 21 Oct 2026 07:28:00 GMT", "12s", "inf", "nan", "  ", "0x10"})
        EXPECT_FALSE(retry_after_seconds(bad).has_value()) << bad;
}

} // namespace
} // namespace morvelta::net
