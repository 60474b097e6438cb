// The VTEX client's retrying reads: the wording, the error detail and the attempt limit on top
// of net's retry loop (whose waits and delays net's own tests cover).

#include "common/credential_rules.h"
#include "fakes/fake_server.h"
#include "harness.h"
#include "net/http_client.h"
#include "net/time.h"
#include "vtex/retry.h"

#include <asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace morvelta;
using namespace morvelta::vtex;
using morvelta::vtex::testing::Progress;
using simulador::FakeResponse;

namespace {

FakeResponse answer(int status, std::string body = "{}",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    FakeResponse r = FakeResponse::json(std::move(body), status);
    r.headers = std::move(headers);
    return r;
}

FakeResponse stalled() {
    FakeResponse r = answer(200);
    r.delay_s = 2;
    return r;
}

class VtexRetry : public ::testing::Test {
  protected:
    VtexRetry() {
        server.route("GET", ".*", [](const simulador::FakeRequest &) {
            return FakeResponse::json(R"({"ok":true})");
        });
        server.start();
    }

    // One _get_json_retry of `path` on a fresh loop with the fake sleeper.
    net::Json get(const std::string &path, double timeout_s, const std::string &label,
                  std::optional<int> max_attempts = std::nullopt,
                  const std::set<int> &ok = net::OK_200) {
        const std::string url = server.base_url() + path;
        // Named here: GCC 12 miscopies a defaulted aggregate argument inside a coroutine.
        const net::ClientOptions options;
        return vtex::testing::run(
            [&]() -> asio::awaitable<net::Json> {
                net::HttpClient client(co_await asio::this_coro::executor, options);
                co_return co_await _get_json_retry(client, url, {}, timeout_s, progress.cb(), label,
                                                   ok, max_attempts);
            },
            sleeper);
    }

    fakes::FakeServer server;
    std::shared_ptr<net::FakeSleeper> sleeper = std::make_shared<net::FakeSleeper>();
    Progress progress;
};

TEST_F(VtexRetry, VtexWordingForThrottlingAndInstabilityOnly) {
    const std::string d = "\u2014";
    struct Case {
        const char *path;
        std::vector<FakeResponse> answers;
        std::vector<std::string> messages;
    } cases[] = {
        {"/unstable",
         {answer(503), answer(503), answer(503)},
         {"VTEX instavel (HTTP 503, lbl) " + d + " tentativa 3, aguardando 4s..."}},
        {"/throttled",
         {FakeResponse::too_many_requests("120")},
         {"Limite de requisicoes da VTEX (lbl) " + d + " aguardando 120s e tentando de novo..."}},
        {"/unexpected",
         {answer(409), answer(422), answer(409)},
         {"Resposta inesperada (HTTP 409, lbl) " + d + " tentativa 3, aguardando 4s..."}},
        {"/slow",
         {stalled(), stalled(), stalled()},
         {"Timeout/erro de rede (lbl) " + d + " tentativa 3, aguardando 4s..."}},
    };
    for (const auto &c : cases) {
        server.script("GET", c.path, c.answers);
        progress.calls.clear();
        EXPECT_EQ(get(c.path, 0.3, "lbl"), net::Json::parse(R"({"ok":true})")) << c.path;
        EXPECT_EQ(progress.messages(), c.messages) << c.path;
    }
}

TEST_F(VtexRetry, PermanentStatusCarriesTheDetail) {
    const std::string long_body(300, 'x');
    struct Case {
        FakeResponse answer;
        std::string message;
        std::string detail;
    } cases[] = {
        // The header wins over the body, percent-decoded with "+" kept.
        {answer(404, "corpo", {{"x-vtex-error-message", "Pedido%20n%C3%A3o+encontrado"}}),
         "HTTP 404: Pedido n\u00e3o+encontrado", "Pedido n\u00e3o+encontrado"},
        {answer(400, R"({"error":"bad"})"), R"(HTTP 400: {"error":"bad"})", R"({"error":"bad"})"},
        {answer(400, long_body), "HTTP 400: " + long_body.substr(0, 200), long_body.substr(0, 200)},
        {answer(404, "", {{"x-vtex-error-message", ""}}), "HTTP 404", ""},
    };
    for (const auto &c : cases) {
        server.script("GET", "/vp", {c.answer});
        try {
            get("/vp", 5, "lbl");
            FAIL() << c.message;
        } catch (const VtexPermanentError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.status, c.answer.status);
            EXPECT_EQ(e.detail, c.detail);
            EXPECT_FALSE(e.exhausted_retries);
        }
    }
    EXPECT_TRUE(sleeper->waits().empty());
    EXPECT_EQ(server.requests_matching("/vp").size(), 4u);
}

// A refused key or token is no item to skip: whatever the read, it ends with the words that
// say what to do, never with the store's answer.
TEST_F(VtexRetry, RefusedCredentialsEndTheReadWithTheirWords) {
    for (int status : {401, 403}) {
        server.script("GET", "/vp", {answer(status, R"({"error":{"message":"Forbidden"}})")});
        try {
            get("/vp", 5, "lbl", MAX_TENTATIVAS_ITEM);
            FAIL() << status;
        } catch (const CredenciaisRecusadasError &e) {
            EXPECT_EQ(e.status, status);
            EXPECT_EQ(e.mensagem(), credenciais_recusadas("vtex", status));
        }
    }
    EXPECT_TRUE(sleeper->waits().empty()) << "not retried";
}

TEST_F(VtexRetry, AttemptLimitEndsWithExhaustedRetries) {
    // Always 500: six requests, 31 s of waits, only the third attempt's message.
    server.script("GET", "/always500", std::vector<FakeResponse>(10, answer(500, "falha interna")));
    try {
        get("/always500", 5, "item 7", MAX_TENTATIVAS_ITEM);
        FAIL();
    } catch (const VtexPermanentError &e) {
        EXPECT_EQ(e.status, 500);
        EXPECT_TRUE(e.exhausted_retries);
        EXPECT_EQ(std::string(e.what()), "HTTP 500: falha interna (limite de tentativas esgotado)");
    }
    EXPECT_EQ(server.requests_matching("/always500").size(), 6u);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_EQ(sleeper->total(), 31);
    EXPECT_EQ(progress.messages(),
              (std::vector<std::string>{
                  "VTEX instavel (HTTP 500, item 7) \u2014 tentativa 3, aguardando 4s..."}));

    // Six time-outs: status 0, the client's description as detail.
    sleeper->clear();
    server.script("GET", "/slow6", std::vector<FakeResponse>(6, stalled()));
    try {
        get("/slow6", 0.1, "t", 6);
        FAIL();
    } catch (const VtexPermanentError &e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_TRUE(e.exhausted_retries);
        EXPECT_NE(e.detail.find("tempo esgotado"), std::string::npos) << e.detail;
        EXPECT_EQ(std::string(e.what()),
                  "HTTP 0: " + e.detail + " (limite de tentativas esgotado)");
    }
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1, 2, 4, 8, 16}));

    // The limit also stops a 429 before its wait, and a success within the limit returns.
    sleeper->clear();
    server.script("GET", "/lim", {answer(503), FakeResponse::too_many_requests("30")});
    EXPECT_THROW(get("/lim", 5, "x", 2), VtexPermanentError);
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{1}));
    server.script("GET", "/ok3", {answer(503), answer(503)});
    EXPECT_EQ(get("/ok3", 5, "x", 3), net::Json::parse(R"({"ok":true})"));
}

TEST_F(VtexRetry, PartialAnswersWhenAskedAndEmptyBodies) {
    server.script("GET", "/partial", {answer(206, R"([{"a":1}])")});
    EXPECT_EQ(get("/partial", 5, "c", std::nullopt, net::OK_200_206)[0]["a"], 1);
    server.script("GET", "/empty", {answer(200, "")});
    EXPECT_TRUE(get("/empty", 5, "e").is_null());
}

TEST(VtexRetryDetail, ErrorDetailIsValidUtf8AndCutByCharacters) {
    net::Response r;
    r.body = std::string(199, 'a') + "\u00e9\u00e9"; // the cut falls after the first é
    EXPECT_EQ(_extrair_detalhe_erro(r), std::string(199, 'a') + "\u00e9");
    r.body = "ok \xff\xfe end \xe2\x82";
    EXPECT_EQ(_extrair_detalhe_erro(r), "ok \uFFFD\uFFFD end \uFFFD");
    r.headers.add("X-VTEX-Error-Message", "Falha%20%E2%80%94%20%ZZ");
    EXPECT_EQ(_extrair_detalhe_erro(r), "Falha \u2014 %ZZ");
}

} // namespace
