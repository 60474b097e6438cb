#include "common/errors.h"
#include "common/request_log.h"
#include "store/tests/busy_wait.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sqlite3.h>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

// Test-only routes: one guarded by the local-only guard, one that fails unexpectedly, one that
// fails as expected, one that takes a form.
class ConventionsTest : public ServerTest {
  protected:
    std::vector<Route> extra_routes() override {
        return {
            {Method::Get, R"(/teste/local)", Body::None, _apenas_local([](const Request &) {
                 return Response::json(Json{{"ok", true}});
             })},
            {Method::Get, R"(/teste/falha)", Body::None,
             [](const Request &) -> Response { throw std::runtime_error("quebrou"); }},
            {Method::Post, R"(/teste/esperada)", Body::Json,
             [](const Request &) -> Response {
                 throw ExpectedError("sem_permissao", "Sem permissao no Google", 401);
             }},
            {Method::Post, R"(/teste/form)", Body::Form,
             [](const Request &req) {
                 auto f = req.form_file("gsc");
                 return Response::json(Json{{"client", req.form_value("client").value_or("")},
                                            {"arquivo", f ? f->filename : ""},
                                            {"bytes", f ? f->content.size() : 0}});
             }},
        };
    }
};

} // namespace

TEST_F(ConventionsTest, UnknownPathsAndMethods) {
    struct Case {
        const char *method;
        const char *path;
        int status;
    } cases[] = {
        {"GET", "/api/nada", 404},
        {"GET", "/api/clients/1", 405}, // only PUT and DELETE take it
        {"PATCH", "/api/clients", 405},
        {"DELETE", "/api/clients", 405},
        {"GET", "/api/job/abc/cancel", 405},
        {"OPTIONS", "/api/clients", 405}, // no preflight is ever granted
        {"POST", "/", 405},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        RawAnswer a = raw_request(port, std::string(c.method) + " " + c.path +
                                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(a.status, c.status);
        if (c.status == 405) {
            EXPECT_NE(a.head.find("Allow: "), std::string::npos);
        }
    }
}

TEST_F(ConventionsTest, UncaughtFailureIsGeneric500AndServerGoesOn) {
    auto r = client->Get("/teste/falha");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_FALSE(Json::accept(r->body));
    EXPECT_EQ(r->body.find("quebrou"), std::string::npos); // the detail goes to stderr only
    r = client->Get("/api/platforms");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ConventionsTest, ExpectedFailureBecomesItsStatusWithErrorAndMotivo) {
    auto r = post_json("/teste/esperada", Json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(body_json(r),
              Json::parse(R"({"error":"Sem permissao no Google","motivo":"sem_permissao"})"));
}

TEST_F(ConventionsTest, JsonRoutesRequireAJsonObject) {
    struct Case {
        const char *name;
        std::string body;
        std::string type;
        int status;
        std::string error;
    } cases[] = {
        {"form type", "nome=x", "application/x-www-form-urlencoded", 415,
         "Envie os dados como JSON (Content-Type: application/json)"},
        {"text type", R"({"nome":"x"})", "text/plain", 415,
         "Envie os dados como JSON (Content-Type: application/json)"},
        {"broken JSON", R"({"nome":)", "application/json", 400,
         "JSON invalido no corpo da requisicao"},
        {"a list", R"(["nome"])", "application/json", 400,
         "O corpo da requisicao deve ser um objeto JSON"},
        {"charset parameter accepted", R"({"nome":""})", "application/json; charset=utf-8", 400,
         "Preencha o nome do cliente"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = client->Post("/api/clients", c.body, c.type.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(body_json(r), Json({{"error", c.error}}));
    }
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 0u);
}

TEST_F(ConventionsTest, BodyLimits) {
    // A JSON body over its limit.
    std::string big = R"({"nome":")" + std::string(MAX_JSON_BODY_BYTES, 'x') + R"("})";
    auto r = client->Post("/api/clients", big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(body_json(r), Json({{"error", "Requisicao grande demais: o limite e de 2 MB"}}));
    // Any body announced over the server's limit is refused before it is read.
    RawAnswer a = raw_request(
        port, "POST /api/clients HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(MAX_BODY_BYTES + 1) + "\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(Json::parse(a.body),
              Json({{"error", "Requisicao grande demais: o limite e de 64 MB"}}));
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 0u);
}

TEST_F(ConventionsTest, MultipartFormRoutes) {
    httplib::MultipartFormDataItems items = {
        {"client", "Loja A", "", ""},
        {"gsc", "pagina,cliques\n/a,3\n", "gsc.csv", "text/csv"},
    };
    auto r = client->Post("/teste/form", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), Json::parse(R"({"client":"Loja A","arquivo":"gsc.csv","bytes":20})"));
    r = post_json("/teste/form", Json::object());
    EXPECT_EQ(r->status, 415);
}

TEST_F(ConventionsTest, ForeignHostIsRefusedOnEveryRoute) {
    const std::string p = std::to_string(port);
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"LOCALHOST:" + p, 200},
        {"[::1]:" + p, 200},
        {"evil.example:" + p, 403}, // DNS rebinding
        {"127.0.0.1:" + std::to_string(port + 1), 403},
        {"127.0.0.1", 403},
        {"192.168.0.10:" + p, 403},
        {"localhost.evil.example:" + p, 403},
    };
    for (const char *target : {"/", "/api/clients", "/api/nada", "/static/x"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(target) + " Host: " + c.host);
            RawAnswer a = raw_get(port, target, c.host);
            if (c.status == 403) {
                EXPECT_EQ(a.status, 403);
                EXPECT_EQ(Json::parse(a.body)["error"],
                          "Acesso recusado: abra o Morvelta pelo endereco http://127.0.0.1:" + p);
            } else {
                EXPECT_NE(a.status, 403);
            }
        }
    }
    // No Host at all.
    RawAnswer a = raw_request(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(a.status, 403);
}

TEST_F(ConventionsTest, CrossSiteWritesAreRefused) {
    const std::string p = std::to_string(port);
    struct Case {
        httplib::Headers headers;
        bool allowed;
    } cases[] = {
        {{}, true},
        {{{"Origin", "http://127.0.0.1:" + p}}, true},
        {{{"Origin", "http://localhost:" + p}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Origin", "http://evil.example"}}, false},
        {{{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}, false},
        {{{"Origin", "https://127.0.0.1:" + p}}, false},
        {{{"Origin", "null"}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}}, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        Json body = {{"nome", "Loja " + std::to_string(n++)},
                     {"platform", "vtex"},
                     {"account", "a"},
                     {"key", "k"},
                     {"token", "t"}};
        auto r = client->Post("/api/clients", c.headers, body.dump(), "application/json");
        ASSERT_TRUE(r);
        if (c.allowed) {
            EXPECT_EQ(r->status, 200);
        } else {
            EXPECT_EQ(r->status, 403);
            EXPECT_EQ(body_json(r), Json({{"error", "Requisicao de outro site recusada"}}));
        }
    }
    Json all = body_json(client->Get("/api/clients"));
    EXPECT_EQ(all.size(), 3u);
    // Deletes and stops are state changes too; a read with a foreign Origin is answered.
    const std::int64_t id = all[0]["id"];
    httplib::Headers evil = {{"Origin", "http://evil.example"}};
    EXPECT_EQ(client->Delete(("/api/clients/" + std::to_string(id)).c_str(), evil)->status, 403);
    EXPECT_EQ(client->Get("/api/clients", evil)->status, 200);
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 3u);
}

TEST_F(ConventionsTest, LocalOnlyGuard) {
    // 127.0.0.2 is loopback but not "127.0.0.1": the guard's second line of defence shows.
    RawAnswer a = raw_get(port, "/teste/local", "", "127.0.0.2");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(Json::parse(a.body), Json({{"error", "Acesso permitido apenas nesta maquina"}}));
    a = raw_get(port, "/teste/local");
    EXPECT_EQ(a.status, 200);
    // A core route answers normally from the other address.
    a = raw_get(port, "/api/platforms", "", "127.0.0.2");
    EXPECT_EQ(a.status, 200);
}

TEST_F(ConventionsTest, OneLogLinePerRequestThroughAWrappableWriter) {
    std::mutex m;
    std::condition_variable logged;
    std::vector<std::string> lines;
    const RequestLogWriter original = request_log_writer();
    set_request_log_writer([&](const std::string &line) {
        std::lock_guard lock(m);
        lines.push_back(line);
        logged.notify_all();
    });
    // A filter wraps whatever writer is current.
    auto inner = request_log_writer();
    set_request_log_writer([inner](const std::string &line) {
        std::string masked = line;
        auto at = masked.find("code=");
        if (at != std::string::npos)
            masked.replace(at + 5, masked.find(' ', at) - at - 5, "***");
        inner(masked);
    });
    // The server writes a request's line after its answer has gone out (and each request may
    // run on another thread), so the client can see the answer first: wait for each line.
    auto wait_lines = [&](std::size_t n) {
        std::unique_lock lock(m);
        logged.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    };
    client->Get("/api/platforms");
    wait_lines(1);
    client->Get("/api/nada?code=abc123");
    wait_lines(2);
    set_request_log_writer(original);
    client->Get("/api/platforms"); // after restoring: not captured
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"GET /api/platforms HTTP/1.1\" 200"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].starts_with("127.0.0.1 - - [")) << lines[0];
    EXPECT_NE(lines[1].find("\"GET /api/nada?code=*** HTTP/1.1\" 404"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].find("abc123"), std::string::npos);
}

TEST_F(ConventionsTest, SecondServerOnTheSamePortFails) {
    LocalServer other(route_map());
    try {
        other.bind(port);
        ADD_FAILURE() << "bound a taken port";
    } catch (const PortInUseError &e) {
        EXPECT_EQ(e.port(), port);
        EXPECT_NE(std::string(e.what()).find("porta " + std::to_string(port)), std::string::npos);
    }
}

// A stop that comes before the serving thread has begun is not lost: listen then returns at
// once (a test's tear-down may stop a server whose thread has not started yet).
TEST(LocalServerStop, AStopBeforeListenIsKept) {
    LocalServer srv(route_map());
    ASSERT_GT(srv.bind(0), 0);
    srv.stop();
    auto served = std::async(std::launch::async, [&] { srv.listen(); });
    if (served.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "listen went on serving after the stop";
        srv.stop();
    }
}

// Another connection holds the write lock for a while: the add waits for it (busy time-out)
// and then succeeds whole.
TEST_F(ConventionsTest, WriteWaitsForAnotherWriterAndLandsWhole) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(store::DB_FILE()).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    store::test_support::WriterWaits waits;
    std::atomic<std::int64_t> released_at{0};
    std::thread holder([&] {
        EXPECT_TRUE(waits.arrived()) << "the add never met the lock";
        released_at = std::chrono::steady_clock::now().time_since_epoch().count();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    auto r = post_json("/api/clients", Json{{"nome", "Loja Espera"},
                                            {"platform", "woocommerce"},
                                            {"site_url", "https://loja.example"},
                                            {"consumer_key", "ck_1"},
                                            {"consumer_secret", "cs_2"}});
    const auto answered_at = std::chrono::steady_clock::now().time_since_epoch().count();
    holder.join();
    sqlite3_close(db);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_GE(answered_at, released_at.load()); // it waited for the other writer
    Json all = body_json(client->Get("/api/clients"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["nome"], "Loja Espera");
    EXPECT_EQ(all[0]["platform"], "woocommerce");
    EXPECT_EQ(all[0]["site_url"], "https://loja.example");
    EXPECT_EQ(all[0]["consumer_key"], "ck_1");
    EXPECT_EQ(all[0]["consumer_secret"], "cs_2");
}
