// The local server probed with raw sockets: body framing and its limits, head limits, slow and
// idle clients, the listen backlog, small answers on kept-alive connections, the page's headers
// and the answer for an unavailable database.

#include "common/clock.h"
#include "store/db.h"
#include "store/tests/busy_wait.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <sqlite3.h>
#include <system_error>
#include <thread>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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
        const auto until = SteadyClock::now() + limit;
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
        const auto until = SteadyClock::now() + limit;
        while (fill(until)) {
        }
        return m_eof;
    }

  private:
    bool fill(SteadyClock::time_point until) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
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
    // Received bytes not yet consumed; after a complete answer() it starts at the next answer.
    std::string m_in;
};

// HTTP/1.1 requires a Host header, so the raw requests add it by hand.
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
                 if (kind == "arquivo")
                     throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                                             "write");
                 const int code = kind == "ocupado"   ? SQLITE_BUSY
                                  : kind == "travado" ? SQLITE_LOCKED
                                  : kind == "leitura" ? SQLITE_READONLY | (1 << 8)
                                  : kind == "cheio"   ? SQLITE_FULL
                                                      : SQLITE_CORRUPT;
                 throw store::DbError(code, "database failure");
             }},
        };
    }
};

// Short times and a small pool, so that a few slow clients take every thread.
class SmallPoolTest : public ConnectionTest {
  protected:
    // The tests on this fixture open exactly four blocking clients. With a larger pool a thread
    // would stay free and they would pass without showing that any thread was given back. Limits
    // not set here keep their defaults.
    ServerLimits limits() override {
        ServerLimits l;
        l.pool_threads = 4;
        l.head_deadline = 300ms;
        l.keep_alive_idle = 200ms;
        return l;
    }
};

// Deadlines far beyond the test and two workers: a request can only be answered while many
// connections are still sending if those connections hold no worker.
class SlowClientTest : public ConnectionTest {
  protected:
    ServerLimits limits() override {
        ServerLimits l;
        l.pool_threads = 2;
        l.head_deadline = 120s;
        l.io_timeout = 120s;
        l.keep_alive_idle = 120s;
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
    // All four requests share one connection, so each also shows that the server took the previous
    // body as empty and found the next request right after the head.
    Conn c(port);
    ASSERT_TRUE(c.connected());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request_line);
        ASSERT_TRUE(
            c.send(k.request_line + " HTTP/1.1\r\n" + host_line(port) + k.extra_headers + "\r\n"));
        // One second is well below the default 5 s wait for body bytes, so a server that waited
        // for a body would give status 0 here.
        RawAnswer a = c.answer(1000ms);
        EXPECT_EQ(a.status, k.status) << a.head << "\n" << a.body;
    }
    // Cancelling leaves the job present with a "stopping" message; nothing else in this test ends
    // it, hence the explicit finish.
    EXPECT_EQ(jobs::JOBS.get(running)->msg, "Parando...");
    jobs::JOBS.finish_cancelled(running);
}

TEST_F(ConnectionTest, ContentLengthMustBeOneDecimalNumber) {
    struct Case {
        std::string headers;
        int status;
    };
    // Every request sends the two bytes "ok". The 23-digit length is a valid number too large for
    // 64 bits, so it is refused as too large (413), while a sign, letters or a hex prefix make the
    // header malformed (400).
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
        // A fresh connection for each case: after a refused length there is no agreed place where
        // the next request would begin.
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
        // Two chunks of 3 and 2 bytes must arrive joined, without their size lines.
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
    // Chunk sizes are hexadecimal: 100000 is 1,048,576, the size of mib.
    const std::string chunk = "100000\r\n" + mib + "\r\n";
    // The <= makes this 65 chunks, 65 MiB in all, one more than the limit. The closing zero chunk
    // is never sent, so a server that waited for the end of the body could not answer.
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

    // a repeated name: the first part is the one read
    const std::string twice = "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\num\r\n"
                              "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ndois\r\n"
                              "--xyz--\r\n";
    r = client->Post("/teste/form", twice, "multipart/form-data; boundary=xyz");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body)["a"], "um") << r->body;
}

// Every byte of a form counts against the limit: boundaries and part headers too. A form of
// empty parts, sent in chunks, is refused once it passes 64 MB, while the client still sends.
TEST_F(ConnectionTest, EmptyFormPartsCountAgainstTheLimit) {
    Conn c(port);
    ASSERT_TRUE(c.send("POST /teste/form HTTP/1.1\r\n" + host_line(port) +
                       "Content-Type: multipart/form-data; boundary=xyz\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"));
    std::string parts;
    for (int i = 0; parts.size() < 1024 * 1024; ++i)
        parts += "--xyz\r\nContent-Disposition: form-data; name=\"p" + std::to_string(i % 1000) +
                 "\"\r\n\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", parts.size());
    const std::string chunk = size + parts + "\r\n";
    for (std::size_t sent = 0; sent <= MAX_BODY_BYTES + parts.size(); sent += parts.size())
        if (!c.send(chunk))
            break; // the server may close as soon as it has answered
    // The gate takes the body in faster than the form is parsed: the answer may come well after
    // the last byte was sent, so the wait is a bound, not a measure.
    RawAnswer a = c.answer(120s);
    EXPECT_EQ(a.status, 413) << a.head;
    EXPECT_NE(a.body.find("limite e de 64 MB"), std::string::npos) << a.body;
}

TEST_F(ConnectionTest, HeadsHaveASizeAndALineLimit) {
    struct Case {
        const char *what;
        std::size_t lines;
        std::size_t value_bytes;
        int status;
    };
    // Each case trips one limit alone. 200 short lines pass the 100-line limit at under 3 KB; 80
    // lines of 1024 bytes hold 81,920 bytes of values, over 65,536, with only 81 lines counting
    // Host; 90 lines of 512 stay near 47 KB and 91 lines.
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
        // The result is ignored because the server may refuse and close before the whole head is
        // sent; the answer is what counts.
        c.send(head + "\r\n");
        RawAnswer a = c.answer();
        EXPECT_EQ(a.status, k.status) << a.head;
    }
}

// Four clients in the middle of their heads hold none of the four workers: a new request is
// answered while the program's clock stands still (their head deadline cannot have freed a
// worker), and they are dropped once the clock passes the deadline.
TEST_F(SmallPoolTest, SlowHeadsGiveTheirThreadsBack) {
    const auto clock = std::make_shared<FakeClock>();
    const ScopedClock scoped(clock);
    const std::string head = "GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n";
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<Conn>(port));
        ASSERT_TRUE(slow.back()->send(head.substr(0, 10)));
    }
    for (std::size_t k = 10; k < 14; ++k) // a byte at a time
        for (auto &c : slow)
            ASSERT_TRUE(c->send(head.substr(k, 1)));

    Conn fresh(port);
    ASSERT_TRUE(fresh.send(head));
    EXPECT_EQ(fresh.answer(60000ms).status, 200);
    for (auto &c : slow)
        EXPECT_FALSE(c->closed_within(50ms)) << "dropped before its deadline";

    clock->advance(limits().head_deadline + 1ms);
    for (auto &c : slow)
        EXPECT_TRUE(c->closed_within(60000ms)); // dropped at their deadline
}

// Four kept-alive connections that wait for their next request hold no worker either, and are
// closed once the clock passes the idle time.
TEST_F(SmallPoolTest, IdleKeptAliveConnectionsGiveTheirThreadsBack) {
    const auto clock = std::make_shared<FakeClock>();
    const ScopedClock scoped(clock);
    const std::string get = "GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n";
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Conn>(port));
        ASSERT_TRUE(idle.back()->send(get));
        ASSERT_EQ(idle.back()->answer(60000ms).status, 200);
    }
    Conn fresh(port);
    ASSERT_TRUE(fresh.send(get));
    EXPECT_EQ(fresh.answer(60000ms).status, 200);
    for (auto &c : idle)
        EXPECT_FALSE(c->closed_within(50ms)) << "closed before its idle time";

    clock->advance(limits().keep_alive_idle + 1ms);
    for (auto &c : idle)
        EXPECT_TRUE(c->closed_within(60000ms));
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
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(c->send(poll));
        ASSERT_EQ(c->answer().status, 200) << i;
        if (i % 4 == 3) // a connection carries at most 5 requests
            c = std::make_unique<Conn>(port);
    }
    const auto per_poll =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - t0) / N;
    EXPECT_LT(per_poll, 20ms) << per_poll.count() << " us per poll";
    jobs::JOBS.finish_cancelled(running);
}

TEST_F(ConnectionTest, PageIsNotFramedSniffedOrReferred) {
    // Read raw so that the header lines are compared exactly as sent, spelling and value included.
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
        // a full disk, under the database or under a file a route writes
        {"cheio", 503, "se o disco tem espaco livre"},
        {"arquivo", 503, "se o disco tem espaco livre"},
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

// Another program holds the write lock past the busy time-out (shortened here from 5 s).
TEST_F(ConnectionTest, DatabaseHeldByAnotherProcessIsA503) {
    store::test_support::WriterWaits waits(std::chrono::milliseconds(50));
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
    EXPECT_TRUE(waits.arrived(std::chrono::seconds(0))); // it waited for the lock first
    EXPECT_NE(body_json(r).value("error", "").find("ocupado por outro programa"), std::string::npos)
        << r->body;
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 0u); // nothing half written
}

// Forty connections in the middle of their heads and forty in the middle of their bodies, each
// sending a byte now and then: a normal request is answered while they are all still open and
// unanswered, and each of them is answered once it has sent the rest.
TEST_F(SlowClientTest, ConnectionsStillSendingHoldNoWorker) {
    constexpr int N = 40;
    const std::string head = "GET /api/platforms HTTP/1.1\r\n" + host_line(port) + "\r\n";
    const std::string post = "POST /teste/eco HTTP/1.1\r\n" + host_line(port) +
                             "Content-Length: 11\r\nContent-Type: text/plain\r\n\r\n";
    std::vector<std::unique_ptr<Conn>> heads, bodies;
    for (int i = 0; i < N; ++i) {
        heads.push_back(std::make_unique<Conn>(port));
        bodies.push_back(std::make_unique<Conn>(port));
        ASSERT_TRUE(heads.back()->send(head.substr(0, 10)));
        ASSERT_TRUE(bodies.back()->send(post + "corpo"));
    }
    for (std::size_t k = 10; k < 14; ++k) // a few bytes more, one at a time
        for (auto &c : heads)
            ASSERT_TRUE(c->send(head.substr(k, 1)));

    Conn fresh(port);
    ASSERT_TRUE(fresh.send(head));
    EXPECT_EQ(fresh.answer(60000ms).status, 200);
    ASSERT_TRUE(fresh.send("GET /api/jobs HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    EXPECT_EQ(fresh.answer(60000ms).status, 200) << "a kept-alive connection is served again";

    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heads[i]->answer(0ms).status, 0) << "still sending: not answered";
        EXPECT_EQ(bodies[i]->answer(0ms).status, 0);
    }
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(heads[i]->send(head.substr(14)));
        ASSERT_TRUE(bodies[i]->send(" lento"));
        EXPECT_EQ(heads[i]->answer(60000ms).status, 200);
        const RawAnswer a = bodies[i]->answer(60000ms);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "corpo lento");
    }
}

// A client that waits for "100 Continue" gets it once, sends its body and gets its answer.
TEST_F(ConnectionTest, ExpectContinueIsAnsweredOnce) {
    Conn c(port);
    ASSERT_TRUE(c.send("POST /teste/eco HTTP/1.1\r\n" + host_line(port) +
                       "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    const RawAnswer cont = c.answer(10000ms);
    EXPECT_EQ(cont.status, 100) << cont.head;
    ASSERT_TRUE(c.send("hello"));
    const RawAnswer a = c.answer(10000ms);
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_EQ(a.body, "hello");
}

// Requests sent back to back on one connection, bodies of both framings included, are answered
// one by one in order.
TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
    Conn c(port);
    const std::string h = host_line(port);
    ASSERT_TRUE(c.send("POST /teste/eco HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\num" +
                       "POST /teste/eco HTTP/1.1\r\n" + h +
                       "Transfer-Encoding: chunked\r\n\r\n2\r\ndo\r\n2;x=y\r\nis\r\n0\r\n\r\n" +
                       "GET /api/platforms HTTP/1.1\r\n" + h + "\r\n"));
    RawAnswer a = c.answer(10000ms);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "um");
    a = c.answer(10000ms);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "dois");
    EXPECT_EQ(c.answer(10000ms).status, 200);
}
