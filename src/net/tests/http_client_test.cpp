#include "net/fan_out.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "net/network_errors.h"
#include "platform/socket.h"
#include "run_util.h"
#include "test_server.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvelta::net {
namespace {

using testing::run;
using testing::Scripted;
using testing::TestServer;

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto nl = s.find('\n', start);
        out.push_back(s.substr(start, nl - start));
        if (nl == std::string::npos)
            return out;
        start = nl + 1;
    }
}

// A loopback port where nothing listens.
int closed_port() {
    int port = 0;
    const platform::socket_handle fd = platform::bind_loopback(port, 0);
    if (fd == platform::NO_SOCKET)
        ADD_FAILURE() << "no loopback port to bind";
    platform::close_socket(fd);
    return port;
}

class HttpClientTest : public ::testing::Test {
  protected:
    TestServer server;
    asio::io_context io;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsEveryHeaderValue) {
    HttpClient client(io.get_executor());
    Response r = run(io, client.get(server.url("/echo"), {{"X-Token", "abc"}}, 5));
    EXPECT_EQ(r.status, 200);
    auto l = lines(r.body);
    EXPECT_EQ(l[0], "GET");
    EXPECT_EQ(l[3], "abc");
    EXPECT_EQ(r.header("x-multi"), "a"); // names compare case-insensitively
    EXPECT_EQ(r.headers.get_all("X-MULTI"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.headers.get_joined("X-Multi"), "a, b");
    EXPECT_FALSE(r.header("X-Absent").has_value());
    EXPECT_GE(r.body.capacity(), r.body.size() + BODY_PADDING);
}

TEST(PercentEncoding, EscapesAllButUnreservedAndDecodesBack) {
    struct Case {
        std::string_view plain;
        const char *escaped;
    } cases[] = {
        {"1234-abc_9.~", "1234-abc_9.~"},
        {"a&b=c/d e", "a%26b%3Dc%2Fd%20e"},
        {"\xC3\xA9+?#%", "%C3%A9%2B%3F%23%25"},
        {std::string_view("abc").substr(3), ""}, // empty, though not followed by a NUL
        {std::string_view(), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(url_escape(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(percent_decode(c.escaped), c.plain) << c.escaped;
    }
    EXPECT_EQ(percent_decode(std::string_view("%41BC").substr(0, 0)), "");
    EXPECT_EQ(percent_decode("a+b%2Bc%ZZ"), "a+b+c%ZZ"); // "+" stays, a bad escape is kept
}

TEST_F(HttpClientTest, PostAndPutSendBodyAndContentType) {
    HttpClient client(io.get_executor());
    std::string form = form_encode({{"grant_type", "refresh_token"}, {"token", "a b&c/é"}});
    EXPECT_EQ(form, "grant_type=refresh_token&token=a%20b%26c%2F%C3%A9");
    Response p =
        run(io, client.post(server.url("/echo"), form, "application/x-www-form-urlencoded"));
    auto l = lines(p.body);
    EXPECT_EQ(l[0], "POST");
    EXPECT_EQ(l[1], form);
    EXPECT_EQ(l[2], "application/x-www-form-urlencoded");

    Request put;
    put.method = "PUT";
    put.url = server.url("/echo");
    put.headers = {{"Content-Type", "application/json"}};
    put.body = R"({"startRow":0})";
    Response u = run(io, client.request(put));
    l = lines(u.body);
    EXPECT_EQ(l[0], "PUT");
    EXPECT_EQ(l[1], put.body);
    EXPECT_EQ(l[2], "application/json");
}

TEST_F(HttpClientTest, BasicAuthIsSent) {
    HttpClient client(io.get_executor());
    Request req;
    req.url = server.url("/echo");
    req.basic_auth = BasicAuth{"ck_user", "cs_secret"};
    Response r = run(io, client.request(req));
    // Base64 of "ck_user:cs_secret"
    EXPECT_EQ(lines(r.body)[4], "Basic Y2tfdXNlcjpjc19zZWNyZXQ=");
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndOnlyTheFinalAnswerCounts) {
    HttpClient client(io.get_executor());
    Response r = run(io, client.get(server.url("/redirect")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(lines(r.body)[5], "redirect");
    EXPECT_EQ(r.url, server.url("/echo?from=redirect"));
    EXPECT_FALSE(r.header("X-First").has_value()); // the redirect's own headers are dropped

    Request no_follow;
    no_follow.url = server.url("/redirect");
    no_follow.follow_redirects = false;
    EXPECT_EQ(run(io, client.request(no_follow)).status, 302);

    try {
        run(io, client.get(server.url("/loop")));
        FAIL() << "a redirect loop must fail";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
    }
}

TEST_F(HttpClientTest, StatusesAreAnswersNotErrors) {
    server.script("/s", {{.status = 503, .body = "down"}, {.status = 404, .body = ""}});
    HttpClient client(io.get_executor());
    Response a = run(io, client.get(server.url("/s")));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "down");
    EXPECT_EQ(run(io, client.get(server.url("/s"))).status, 404);
}

TEST_F(HttpClientTest, TimeLimitOfTheAttemptGivesTimeoutKind) {
    HttpClient client(io.get_executor());
    auto t0 = std::chrono::steady_clock::now();
    try {
        run(io, client.get(server.url("/slow?ms=3000"), {}, 0.2));
        FAIL() << "expected a time-out";
    } catch (const HttpTimeoutError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
        EXPECT_STREQ(e.what(), "127.0.0.1 demorou demais para responder (tempo esgotado)")
            << "the user's words, not libcurl's";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, RefusedConnectionGivesTransportKind) {
    HttpClient client(io.get_executor());
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    try {
        run(io, client.get(url, {}, 5));
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
        EXPECT_STREQ(e.what(), "nao foi possivel conectar com 127.0.0.1 (conexao recusada ou sem "
                               "rota)");
    }
}

// libcurl's English descriptions never reach the user: each code a store read meets has its
// Portuguese text, any other the code itself.
TEST(NetworkErrorText, PortugueseByLibcurlCode) {
    const struct {
        int code;
        std::string host, text;
    } cases[] = {
        {6, "loja.invalid", "nao foi possivel encontrar loja.invalid na rede"},
        {7, "loja.com.br",
         "nao foi possivel conectar com loja.com.br (conexao recusada ou sem rota)"},
        {28, "", "o servidor demorou demais para responder (tempo esgotado)"},
        {60, "loja.com.br",
         "o certificado de seguranca de loja.com.br nao e valido para este "
         "endereco"},
        {35, "loja.com.br", "falha ao abrir a conexao segura (TLS) com loja.com.br"},
        {52, "loja.com.br", "loja.com.br fechou a conexao sem responder"},
        {56, "loja.com.br", "a conexao com loja.com.br caiu durante o recebimento"},
        {47, "loja.com.br", "loja.com.br redirecionou vezes demais"},
        {9999, "loja.com.br", "falha de rede (codigo 9999 do libcurl)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(network_error_text(c.code, c.host), c.text) << c.code;
}

// A server that announces 100 bytes of body, sends 3 and hangs up.
TEST(HttpClientBroken, IncompleteAnswerGivesTransportKind) {
    int port = 0;
    const platform::socket_handle lfd = platform::bind_loopback(port, 4);
    ASSERT_NE(lfd, platform::NO_SOCKET);
    std::thread peer([lfd] {
        const platform::socket_handle c = platform::accept_socket(lfd);
        std::string got;
        char buf[1024];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const std::ptrdiff_t n = platform::receive_some(c, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        platform::send_some(c, answer.data(), answer.size());
        platform::close_socket(c);
    });
    asio::io_context io;
    HttpClient client(io.get_executor());
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    try {
        run(io, client.get(url, {}, 5));
        ADD_FAILURE() << "a cut answer must fail";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Transport) << e.what();
        EXPECT_STREQ(e.what(), "a resposta de 127.0.0.1 chegou incompleta");
    }
    peer.join();
    platform::close_socket(lfd);
}

TEST_F(HttpClientTest, LargeBodyArrivesWholeAndParsesInPlaceWithSimdjson) {
    HttpClient client(io.get_executor());
    Response r = run(io, client.get(server.url("/big?n=4000000"), {}, 20));
    ASSERT_EQ(r.status, 200);
    ASSERT_GE(r.body.size(), 4000000u);
    EXPECT_EQ(r.header("Content-Encoding"), "gzip"); // decoded by the client
    ASSERT_GE(r.body.capacity(), r.body.size() + simdjson::SIMDJSON_PADDING);
    simdjson::ondemand::parser parser;
    auto doc = parser.iterate(r.body.data(), r.body.size(), r.body.capacity());
    std::size_t count = 0;
    int64_t last = -1;
    for (auto v : doc.get_array()) {
        last = v["id"].get_int64();
        ++count;
    }
    EXPECT_EQ(static_cast<int64_t>(count), last + 1);
    EXPECT_GT(count, 50000u);
}

// A body sink takes the body piece by piece and Response::body stays empty; a sink that
// refuses or throws ends the transfer with its own failure.
TEST_F(HttpClientTest, BodySinkTakesTheBodyAndCanEndTheTransfer) {
    HttpClient client(io.get_executor());
    std::string got;
    int pieces = 0;
    Request req;
    req.url = server.url("/big?n=2000000");
    req.body_sink = [&](std::string_view piece) {
        got.append(piece);
        ++pieces;
        return true;
    };
    Response whole = run(io, client.get(server.url("/big?n=2000000"), {}, 20));
    Response r = run(io, client.request(req));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(got, whole.body);
    EXPECT_GT(pieces, 1);

    req.body_sink = [](std::string_view) { return false; };
    EXPECT_THROW(run(io, client.request(req)), HttpTransportError);
    req.body_sink = [](std::string_view) -> bool { throw std::logic_error("disco cheio"); };
    try {
        run(io, client.request(req));
        ADD_FAILURE() << "the sink's failure was lost";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "disco cheio");
    }
}

// Many concurrent requests against a slow endpoint: the pool never opens more connections
// than its cap, and the in-flight limit bounds the requests the server sees at once.
TEST_F(HttpClientTest, ConnectionCapAndInFlightLimitAreHonoured) {
    struct Case {
        int max_connections, max_in_flight, expected;
    };
    for (Case c : {Case{3, 0, 3}, Case{10, 2, 2}}) {
        TestServer srv;
        asio::io_context loop;
        HttpClient client(loop.get_executor(),
                          {.max_connections = c.max_connections, .max_in_flight = c.max_in_flight});
        int ok = 0;
        run(loop, fan_out(12, 0, [&](std::size_t) -> asio::awaitable<void> {
                Response r = co_await client.get(srv.url("/wait?ms=80"));
                if (r.status == 200)
                    ++ok;
            }));
        EXPECT_EQ(ok, 12);
        EXPECT_EQ(srv.max_concurrent(), c.expected) << c.max_connections << "/" << c.max_in_flight;
        EXPECT_LE(srv.connections(), static_cast<std::size_t>(c.max_connections));
        EXPECT_LE(client.peak_transfers(), static_cast<std::size_t>(c.expected));
        EXPECT_EQ(client.active_transfers(), 0u);
    }
}

TEST_F(HttpClientTest, SharedLimitSpansClients) {
    auto limit = std::make_shared<AsyncLimit>(2);
    HttpClient a(io.get_executor(), {.max_connections = 5, .shared_limit = limit});
    HttpClient b(io.get_executor(), {.max_connections = 5, .shared_limit = limit});
    run(io, fan_out(8, 0, [&](std::size_t i) -> asio::awaitable<void> {
            co_await (i % 2 ? a : b).get(server.url("/wait?ms=60"));
        }));
    EXPECT_EQ(server.max_concurrent(), 2);
    EXPECT_EQ(limit->peak(), 2u);
    EXPECT_EQ(limit->in_use(), 0u);
}

// One reader fails fast; the others are mid-transfer on a slow endpoint. The failure reaches
// the caller at once and the others' transfers are gone from the pool.
TEST_F(HttpClientTest, FanOutFailureCancelsTheOtherReaders) {
    HttpClient client(io.get_executor(), {.max_connections = 10});
    int finished = 0;
    auto t0 = std::chrono::steady_clock::now();
    try {
        run(io, fan_out(6, 6, [&](std::size_t i) -> asio::awaitable<void> {
                if (i == 3) {
                    co_await client.get(server.url("/wait?ms=100"));
                    throw std::runtime_error("reader 3 failed");
                }
                co_await client.get(server.url("/slow?ms=10000"), {}, 30);
                ++finished;
            }));
        FAIL() << "the failure must reach the caller";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "reader 3 failed");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(client.active_transfers(), 0u);
    EXPECT_EQ(server.hits("/slow"), 5);
}

TEST_F(HttpClientTest, FanOutStopsWhenItsCallerIsCancelled) {
    HttpClient client(io.get_executor());
    asio::cancellation_signal stop;
    std::exception_ptr err;
    asio::co_spawn(
        io,
        fan_out(4, 4,
                [&](std::size_t) -> asio::awaitable<void> {
                    co_await client.get(server.url("/slow?ms=10000"), {}, 30);
                }),
        asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) { err = e; }));
    asio::steady_timer t(io, std::chrono::milliseconds(150));
    t.async_wait([&](const asio::error_code &) {
        EXPECT_EQ(client.active_transfers(), 4u);
        stop.emit(asio::cancellation_type::terminal);
    });
    auto t0 = std::chrono::steady_clock::now();
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ASSERT_TRUE(err);
    try {
        std::rethrow_exception(err);
    } catch (const asio::system_error &e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, LoopTornDownWithAPendingTransferFreesIt) {
    // Nothing to assert beyond the sanitizer: a leaked coroutine frame fails the run.
    auto loop = std::make_unique<asio::io_context>();
    auto client = std::make_shared<HttpClient>(loop->get_executor());
    asio::co_spawn(
        *loop,
        [client, url = server.url("/slow?ms=10000")]() -> asio::awaitable<void> {
            co_await client->get(url, {}, 30);
        },
        asio::detached);
    loop->run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client->active_transfers(), 1u);
    client.reset();
    loop.reset();
}

TEST(FetchBlocking, AnswersOnTheCallingThread) {
    TestServer server;
    Response r = fetch_blocking({.url = server.url("/echo"), .headers = {{"X-Token", "t"}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(lines(r.body)[3], "t");
    EXPECT_THROW(fetch_blocking({.url = server.url("/slow?ms=3000"), .timeout_s = 0.1}),
                 HttpTimeoutError);
}

} // namespace
} // namespace morvelta::net
