// The local server probed with raw sockets: body framing and its limits, head limits, slow and
// idle clients, the listen backlog, small answers on kept-alive connections, the page's headers
// and the answer for an unavailable database.

#include "store/db.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <sqlite3.h>
#include <thread>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/// One client connection that may carry several requests, each answer read by its framing
/// within a time limit.
class Conn {
  public:
    explicit Conn(int port) : m_fd(platform::connect_loopback(port, 10s)) {}
    ~Conn() { platform::close_socket(m_fd); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    bool connected() const { return m_fd != platform::NO_SOCKET; }

    /// Sends all of `bytes`; false when the server closed first.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::ptrdiff_t n = platform::send_some(m_fd, bytes.data(), bytes.size());
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    /// The next answer (status 0 when none came whole within `limit`).
    RawAnswer answer(std::chrono::milliseconds limit = 2000ms) {
        RawAnswer out;
        const auto until = Clock::now() + limit;
        std::size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos)
            if (!fill(until))
                return out;
        out.head = m_in.substr(0, end);
        std::size_t length = 0;
        std::smatch m;
        if (std::regex_search(out.head, m,
                              std::regex("\r\nContent-Length: (\\d+)", std::regex::icase)))
            length = std::stoul(m[1].str());
        while (m_in.size() < end + 4 + length)
            if (!fill(until))
                return out;
        out.body = m_in.substr(end + 4, length);
        m_in.erase(0, end + 4 + length);
        out.status = std::stoi(out.head.substr(9, 3));
        return out;
    }

    /// True when the server closed the connection within `limit`.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (fill(until)) {
        }
        return m_eof;
    }

  private:
    bool fill(Clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !platform::wait_socket(m_fd, platform::SocketWait::Read, left))
            return false;
        char buf[16384];
        const std::ptrdiff_t n = platform::receive_some(m_fd, buf, sizeof buf);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_in.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    platform::socket_handle m_fd;
    bool m_eof = false;
    std::string m_in;
};

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

class ConnectionTest : public ServerTest {
  protected:
    std::vector<Route> extra_routes() override {
        return {
            {Method::Post, R"(/teste/eco)", Body::None,
             [](const Request &req) { return Response::text(req.body()); }},
            {Method::Post, R"(/teste/form)", Body::Form,
             [](const Request &req) {
                 auto f = req.form_file("b");
                 return Response::json(Json{{"a", req.form_value("a").value_or("")},
                                            {"arquivo", f ? f->filename : ""},
                                            {"conteudo", f ? f->content : ""}});
             }},
            {Method::Get, R"(/teste/banco/(\w+))", Body::None,
             [](const Request &req) -> Response {
                 const std::string &kind = req.param(0);
                 const int code = kind == "ocupado"   ? SQLITE_BUSY
                                  : kind == "travado" ? SQLITE_LOCKED
                                  : kind == "leitura" ? SQLITE_READONLY | (1 << 8)
                                                      : SQLITE_CORRUPT;
                 throw store::DbError(code, "database failure");
             }},
        };
    }
};

// Short times and a small pool, so that a few slow clients take every thread.
class SmallPoolTest : public ConnectionTest {
  protected:
    ServerLimits limits() override {
        ServerLimits l;
        l.pool_threads = 4;
        l.head_deadline = 300ms;
        l.keep_alive_idle = 200ms;
        return l;
    }
};

} // namespace

// RFC 9112, 6.3: a request without Content-Length and Transfer-Encoding has an empty body; it
// is answered at once instead of after the client gives up.
TEST_F(ConnectionTest, WritesWithoutLengthHaveAnEmptyBody) {
    const std::string running = jobs::JOBS.create();
    struct Case {
        std::string request_line;
        std::string extra_headers;
        int status;
    };
    const std::vector<Case> cases{
        {"POST /api/job/" + running + "/cancel", "", 200},
        {"DELETE /api/clients/987654", "", 404},
        {"PUT /api/clients/1", "Content-Type: application/json\r\n", 400}, // "JSON invalido"
        {"POST /teste/eco", "", 200},
    };
    Conn c(port);
    ASSERT_TRUE(c.connected());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request_line);
        ASSERT_TRUE(
            c.send(k.request_line + " HTTP/1.1\r\n" + host_line(port) + k.extra_headers + "\r\n"));
        RawAnswer a = c.answer(1000ms);
        EXPECT_EQ(a.status, k.status) << a.head << "\n" << a.body;
    }
    EXPECT_EQ(jobs::JOBS.get(running)->msg, "Parando...");
    jobs::JOBS.finish_cancelled(running);
}

TEST_F(ConnectionTest, ContentLengthMustBeOneDecimalNumber) {
    struct Case {
        std::string headers;
        int status;
    };
    const std::vector<Case> cases{
        {"Content-Length: 2\r\nContent-Length: 3\r\n", 400},
        {"Content-Length: -1\r\n", 400},
        {"Content-Length: abc\r\n", 400},
        {"Content-Length: 0x2\r\n", 400},
        {"Content-Length: 99999999999999999999999\r\n", 413},
        {"Content-Length: 2\r\nContent-Length: 2\r\n", 200}, // the same value twice is one length
        {"Content-Length: 2\r\n", 200},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.headers);
        Conn c(port);
        ASSERT_TRUE(
            c.send("POST /teste/eco HTTP/1.1\r\n" + host_line(port) + k.headers + "\r\nok"));
        RawAnswer a = c.answer();
        EXPECT_EQ(a.status, k.status) << a.head;
        if (k.status == 200) {
            EXPECT_EQ(a.body, "ok");
        }
    }
}

TEST_F(ConnectionTest, ChunkedBodiesAreReadWithTheLimit) {
    {
        Conn c(port);
        ASSERT_TRUE(c.send("POST /teste/eco HTTP/1.1\r\n" + host_line(port) +
                           "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
        RawAnswer a = c.answer();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "abcde");
    }
    // Past the limit the answer comes at once, while the client still has the end to send
    // (the body is neither read whole nor kept).
    Conn c(port);
    ASSERT_TRUE(c.send("POST /teste/eco HTTP/1.1\r\n" + host_line(port) +
                       "Transfer-Encoding: chunked\r\n\r\n"));
    const std::string mib(1024 * 1024, 'x');
    const std::string chunk = "100000\r\n" + mib + "\r\n";
    for (std::size_t sent = 0; sent <= MAX_BODY_BYTES; sent += mib.size())
        ASSERT_TRUE(c.send(chunk));
    RawAnswer a = c.answer(3000ms);
    EXPECT_EQ(a.status, 413) << a.head;
    EXPECT_NE(a.body.find("limite e de 64 MB"), std::string::npos) << a.body;
}

TEST_F(ConnectionTest, MultipartFormsStillArriveWhole) {
    const std::string body =
        "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\num\r\n"
        "--xyz\r\nContent-Disposition: form-data; name=\"b\"; "
        "filename=\"b.csv\"\r\nContent-Type: text/csv\r\n\r\nx;y\r\n--xyz--\r\n";
    auto r = client->Post("/teste/form", body, "multipart/form-data; boundary=xyz");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Json::parse(r->body), Json({{"a", "um"}, {"arquivo", "b.csv"}, {"conteudo", "x;y"}}));
}

TEST_F(ConnectionTest, HeadsHaveASizeAndALineLimit) {
    struct Case {
        const char *what;
        std::size_t lines;
        std::size_t value_bytes;
        int status;
    };
    const std::vector<Case> cases{
        {"many small headers", 200, 4, 431},
        {"a head over 64 KB", 80, 1024, 431},
        {"within both", 90, 512, 200},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string head = "GET /api/platforms HTTP/1.1\r\n" + host_line(port);
        for (std::size_t i = 0; i < k.lines; ++i)
            head += "X-" + std::to_string(i) + ": " + std::string(k.value_bytes, 'v') + "\r\n";
        Conn c(port);
        c.send(head + "\r\n");
        RawAnswer a = c.answer();
        EXPECT_EQ(a.status, k.status) << a.head;
    }
}

// Four clients that send their heads a byte at a time hold the four threads only until the
// head deadline; a new request is then served.
TEST_F(SmallPoolTest, SlowHeadsGiveTheirThreadsBack) {
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 4; ++i)
        slow.push_back(std::make_unique<Conn>(port));
    std::thread drip([&] {
        const std::string head = "GET /api/platforms HTTP/1.1\r\n" + host_line(port);
        for (std::size_t i = 0; !done && i < head.size(); ++i) {
            for (auto &c : slow)
                c->send(std::string(1, head[i]));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(50ms); // the slow clients have their threads
    const auto t0 = Clock::now();
    Conn fresh(port);
    ASSERT_TRUE(fresh.send("GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    RawAnswer a = fresh.answer(3000ms);
    const auto waited = Clock::now() - t0;
    done = true;
    drip.join();
    EXPECT_EQ(a.status, 200);
    EXPECT_LT(waited, 1500ms);
    for (auto &c : slow)
        EXPECT_TRUE(c->closed_within(1000ms)); // dropped at their deadline
}

TEST_F(SmallPoolTest, IdleKeptAliveConnectionsGiveTheirThreadsBack) {
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Conn>(port));
        idle.back()->send("GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n");
        ASSERT_EQ(idle.back()->answer().status, 200);
    }
    const auto t0 = Clock::now();
    Conn fresh(port);
    ASSERT_TRUE(fresh.send("GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    RawAnswer a = fresh.answer(3000ms);
    EXPECT_EQ(a.status, 200);
    EXPECT_LT(Clock::now() - t0, 1500ms);
    for (auto &c : idle)
        EXPECT_TRUE(c->closed_within(1000ms));
}

// Connections wait in the system's queue while every thread is busy; a queue of 5 would leave
// the rest retrying their handshake a second later.
TEST(LocalServerBacklog, ManyConnectionsAtOnceAreQueued) {
    LocalServer srv(route_map());
    const int port = srv.bind(0); // bound, not yet serving: nothing is accepted
    constexpr int N = 64;
    // Each handshake is made by the system while nothing accepts; one the queue has no room
    // for would wait for a retransmission, past the half second given here.
    std::vector<platform::socket_handle> fds;
    int established = 0;
    for (int i = 0; i < N; ++i) {
        const platform::socket_handle fd = platform::connect_loopback(port, 500ms);
        if (fd != platform::NO_SOCKET) {
            ++established;
            fds.push_back(fd);
        }
    }
    for (platform::socket_handle fd : fds)
        platform::close_socket(fd);
    EXPECT_EQ(established, N);
}

// Without TCP_NODELAY an answer's head and body leave in two writes and the second waits for
// the client's delayed acknowledgement (40 ms) on a kept-alive connection.
TEST_F(ConnectionTest, SmallAnswersOnAKeptAliveConnectionDoNotStall) {
    const std::string running = jobs::JOBS.create();
    auto c = std::make_unique<Conn>(port);
    const std::string poll = "GET /api/job/" + running + " HTTP/1.1\r\n" + host_line(port) + "\r\n";
    constexpr int N = 20;
    const auto t0 = Clock::now();
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(c->send(poll));
        ASSERT_EQ(c->answer().status, 200) << i;
        if (i % 4 == 3) // a connection carries at most 5 requests
            c = std::make_unique<Conn>(port);
    }
    const auto per_poll =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0) / N;
    EXPECT_LT(per_poll, 20ms) << per_poll.count() << " us per poll";
    jobs::JOBS.finish_cancelled(running);
}

TEST_F(ConnectionTest, PageIsNotFramedSniffedOrReferred) {
    RawAnswer a = raw_get(port, "/");
    ASSERT_EQ(a.status, 200);
    for (const char *h :
         {"X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
          "Content-Security-Policy: frame-ancestors 'none'", "Referrer-Policy: no-referrer"})
        EXPECT_NE(a.head.find(h), std::string::npos) << h << "\n" << a.head;
}

TEST_F(ConnectionTest, UnavailableDatabaseIsA503ThatSaysWhatToDo) {
    struct Case {
        const char *kind;
        int status;
        const char *words;
    };
    const std::vector<Case> cases{
        {"ocupado", 503, "ocupado por outro programa"},
        {"travado", 503, "ocupado por outro programa"},
        {"leitura", 503, "somente para leitura"},
        {"corrompido", 500, "Erro interno do servidor"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        auto r = client->Get((std::string("/teste/banco/") + k.kind).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (k.status == 503) {
            EXPECT_NE(Json::parse(r->body).value("error", "").find(k.words), std::string::npos)
                << r->body;
        } else {
            EXPECT_EQ(r->body, k.words);
        }
    }
}

// The real thing: another process holds the write lock past the busy time-out (5 s).
TEST_F(ConnectionTest, DatabaseHeldByAnotherProcessIsA503) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(store::DB_FILE()).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto r = post_json("/api/clients", Json{{"nome", "Loja Espera"},
                                            {"platform", "vtex"},
                                            {"account", "loja"},
                                            {"key", "k"},
                                            {"token", "t"}});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_NE(body_json(r).value("error", "").find("ocupado por outro programa"), std::string::npos)
        << r->body;
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 0u); // nothing half written
}
