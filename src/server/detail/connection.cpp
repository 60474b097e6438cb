#include "server/detail/connection.h"

#include "common/clock.h"
#include "common/text.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvelta::server::detail {

namespace {

// The gate's deadlines (head, idle, body pauses) read the program's clock, so that a test can
// move them with a fake one; the short drain after an answer waits in real time.
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using platform::SocketWait;
using platform::wait_socket;

/// Counts a head's bytes and lines as the library reads it: the head ends at the first line
/// that is "\r\n" after the request line.
class HeadScan {
  public:
    explicit HeadScan(const ServerLimits &limits) : m_limits(&limits) {}

    enum class Step { More, Ended, TooLarge };

    /// Looks at `n` head bytes from `p`; `used` is how many belong to the head (all, or up to
    /// its blank line).
    Step scan(const char *p, std::size_t n, std::size_t &used) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (++m_bytes > m_limits->max_head_bytes) {
                used = i;
                return Step::TooLarge;
            }
            if (c != '\n') {
                m_last = c;
                ++m_line_len;
                continue;
            }
            const bool blank = m_line_len == 1 && m_last == '\r';
            m_line_len = 0;
            if (++m_lines > 1 && blank) {
                used = i + 1;
                return Step::Ended;
            }
            if (m_lines > m_limits->max_header_lines + 1) {
                used = i;
                return Step::TooLarge;
            }
        }
        used = n;
        return Step::More;
    }

  private:
    const ServerLimits *m_limits;
    std::size_t m_bytes = 0;
    std::size_t m_lines = 0;
    std::size_t m_line_len = 0;
    char m_last = 0;
};

/// Follows a chunked body's framing byte by byte to find its end.
class ChunkScan {
  public:
    enum class Step { More, Ended, Malformed };

    Step scan(const char *p, std::size_t n, std::size_t &used) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            switch (m_state) {
            case State::Size:
                if (std::isxdigit(static_cast<unsigned char>(c)) && !m_ext) {
                    if (m_size > (UINT64_MAX >> 4))
                        return Step::Malformed;
                    m_size = m_size * 16 + static_cast<std::uint64_t>(hex(c));
                    m_digits = true;
                } else if (c == '\n') {
                    if (!m_digits)
                        return Step::Malformed;
                    m_state = m_size == 0 ? State::Trailer : State::Data;
                    m_left = m_size;
                    m_size = 0;
                    m_digits = m_ext = false;
                    m_line_len = 0;
                } else if (c == ';' || c == ' ' || c == '\t') {
                    m_ext = true;
                } else if (c != '\r' && !m_ext) {
                    return Step::Malformed;
                }
                break;
            case State::Data: {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_left, n - i));
                m_left -= take;
                i += take - 1;
                if (m_left == 0)
                    m_state = State::DataEnd;
                break;
            }
            case State::DataEnd:
                if (c == '\n')
                    m_state = State::Size;
                else if (c != '\r')
                    return Step::Malformed;
                break;
            case State::Trailer:
                if (c == '\n') {
                    if (m_line_len == 0) {
                        used = i + 1;
                        return Step::Ended;
                    }
                    m_line_len = 0;
                } else if (c != '\r') {
                    ++m_line_len;
                }
                break;
            }
        }
        used = n;
        return Step::More;
    }

  private:
    enum class State { Size, Data, DataEnd, Trailer };
    static int hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
    State m_state = State::Size;
    std::uint64_t m_size = 0;
    std::uint64_t m_left = 0;
    bool m_digits = false;
    bool m_ext = false;
    std::size_t m_line_len = 0;
};

/// The value of header `name` in `head` (case-insensitive name), if any; `count` how many.
std::optional<std::string> header_value(std::string_view head, std::string_view name, int &count) {
    count = 0;
    std::optional<std::string> out;
    std::size_t pos = head.find('\n'); // past the request line
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        const std::size_t end = head.find('\n', start);
        const std::string_view line = head.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            ascii_lower(trim_view(line.substr(0, colon))) == ascii_lower(name)) {
            ++count;
            out = std::string(trim_view(line.substr(colon + 1)));
        }
        pos = end;
    }
    return out;
}

} // namespace

/// One client connection: its socket and what has arrived on it that the library has not
/// read yet (the current request, and any pipelined bytes after it).
struct Conn {
    explicit Conn(socket_t s, const ServerLimits &limits)
        : sock(s), head_scan(limits), requests_left(0) {}

    enum class Phase { Idle, Head, Body, Handed };

    socket_t sock;
    std::deque<std::string> chunks; // unread bytes, in order
    std::size_t first_offset = 0;   // read bytes at the front of chunks.front()
    std::size_t buffered = 0;       // unread bytes in `chunks`
    std::size_t scanned = 0;        // of `buffered`, how many the gate has looked at

    Phase phase = Phase::Idle;
    HeadScan head_scan;
    std::string head;                       // the current request's head, as text
    std::optional<std::uint64_t> body_left; // a Content-Length body still to come
    std::optional<ChunkScan> chunked;       // a chunked body's framing
    std::uint64_t body_seen = 0;
    bool continue_sent = false; // the gate answered "Expect: 100-continue"

    Clock::time_point deadline{};
    bool head_timed_out = false; // the head's deadline passed before it ended
    bool input_closed = false;   // nothing more will be read from the socket
    std::size_t requests_left;

    /// Adds `n` bytes that arrived, in chunks of at most 64 KB that hold what they say.
    void append(const char *p, std::size_t n) {
        constexpr std::size_t CHUNK = 64 * 1024;
        while (n > 0) {
            if (chunks.empty() || chunks.back().size() >= CHUNK)
                chunks.emplace_back();
            std::string &b = chunks.back();
            const std::size_t here = std::min(n, CHUNK - b.size());
            b.append(p, here);
            p += here;
            n -= here;
            buffered += here;
        }
    }

    /// Drops `n` bytes from the front (the library read them).
    void consume(std::size_t n) {
        buffered -= n;
        scanned -= std::min(scanned, n);
        while (n > 0) {
            std::string &f = chunks.front();
            const std::size_t here = std::min(n, f.size() - first_offset);
            first_offset += here;
            n -= here;
            if (first_offset == f.size()) {
                chunks.pop_front();
                first_offset = 0;
            }
        }
    }
};

namespace {

/// A connection's bytes as the library reads them: first what the gate took in, then (only
/// for a request handed over unfinished) the socket itself. While a head is being read it
/// counts the head's bytes and lines; a refused head makes every later read fail, so the
/// library answers (or drops) the request and the connection ends.
class LimitedStream final : public httplib::Stream {
  public:
    LimitedStream(Conn &c, const ServerLimits &limits) : m_c(c), m_limits(limits), m_scan(limits) {}

    bool is_readable() const override {
        if (m_c.buffered > 0)
            return true;
        if (m_c.input_closed)
            return false;
        return wait_socket(m_c.sock, SocketWait::Read, m_limits.io_timeout);
    }

    bool is_writable() const override {
        return wait_socket(m_c.sock, SocketWait::Write, m_limits.io_timeout);
    }

    ssize_t read(char *ptr, size_t size) override {
        if (m_refusal != HeadRefusal::None)
            return -1;
        if (m_c.buffered == 0 && !fill())
            return -1;
        const std::string &f = m_c.chunks.front();
        std::size_t n = std::min(size, f.size() - m_c.first_offset);
        if (m_in_head) {
            std::size_t used = 0;
            switch (m_scan.scan(f.data() + m_c.first_offset, n, used)) {
            case HeadScan::Step::TooLarge:
                m_refusal = HeadRefusal::TooLarge;
                return -1;
            case HeadScan::Step::Ended:
                m_in_head = false;
                break;
            case HeadScan::Step::More:
                break;
            }
            n = used;
        } else {
            m_body_bytes += n;
        }
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes of a body, not a C string
        std::memcpy(ptr, f.data() + m_c.first_offset, n);
        m_c.consume(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        // The gate answered the client's "Expect: 100-continue" already, to let its body come.
        if (m_c.continue_sent && !m_swallow_crlf &&
            std::string_view(ptr, size).starts_with("HTTP/1.1 100 ")) {
            m_swallow_crlf = true;
            return static_cast<ssize_t>(size);
        }
        if (m_swallow_crlf) {
            m_swallow_crlf = false;
            m_c.continue_sent = false;
            if (std::string_view(ptr, size) == "\r\n")
                return static_cast<ssize_t>(size);
        }
        if (!is_writable())
            return -1;
        return platform::send_some(m_c.sock, ptr, size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        platform::peer_address(m_c.sock, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        platform::local_address(m_c.sock, ip, port);
    }

    socket_t socket() const override { return m_c.sock; }

    HeadRefusal refusal() const { return m_refusal; }
    std::size_t body_bytes() const { return m_body_bytes; }

  private:
    // Past what the gate took in: a head that ran out of time or a closed input ends here;
    // a request handed over unfinished (a large body) reads on from the socket.
    bool fill() {
        if (m_in_head && m_c.head_timed_out) {
            m_refusal = HeadRefusal::Timeout;
            return false;
        }
        if (m_c.input_closed || !wait_socket(m_c.sock, SocketWait::Read, m_limits.io_timeout))
            return false;
        char buf[16 * 1024];
        const std::ptrdiff_t n = platform::receive_some(m_c.sock, buf, sizeof buf);
        if (n <= 0) {
            m_c.input_closed = true;
            return false;
        }
        m_c.append(buf, static_cast<std::size_t>(n));
        m_c.scanned += static_cast<std::size_t>(n);
        return true;
    }

    Conn &m_c;
    const ServerLimits &m_limits;
    HeadScan m_scan;
    bool m_in_head = true;
    bool m_swallow_crlf = false;
    std::size_t m_body_bytes = 0; // read after the head, in whatever framing
    HeadRefusal m_refusal = HeadRefusal::None;
};

thread_local const LimitedStream *t_stream = nullptr;

/// Makes `s` this thread's current connection for the error handler while it lives.
struct CurrentStream {
    explicit CurrentStream(const LimitedStream *s) { t_stream = s; }
    ~CurrentStream() { t_stream = nullptr; }
    CurrentStream(const CurrentStream &) = delete;
    CurrentStream &operator=(const CurrentStream &) = delete;
};

/// Closing a socket with unread input resets the connection, and the peer may then lose the
/// answer just sent (a 413 to a body still arriving). Our side is shut first and what still
/// comes is read away for a short while, as much as a few megabytes.
void close_after_answer(socket_t sock, bool unread_input) {
    if (unread_input) {
        platform::shutdown_send(sock);
        const auto until = Clock::now() + milliseconds(200);
        char sink[16 * 1024];
        for (std::size_t drained = 0; drained < 4u * 1024u * 1024u;) {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0 || !wait_socket(sock, SocketWait::Read, left))
                break;
            const std::ptrdiff_t n = platform::receive_some(sock, sink, sizeof sink);
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
    }
    platform::close_socket(sock);
}

} // namespace

/// The gate: one thread that polls every connection that is idle or still sending its request,
/// and the workers that serve the requests it hands over.
struct LimitedServer::Gate {
    Gate(LimitedServer &server, const ServerLimits &limits)
        : m_server(server), m_limits(limits),
          m_workers(static_cast<std::size_t>(std::max(1, limits.pool_threads))) {
        m_thread = std::thread([this] { loop(); });
    }

    ~Gate() { stop(); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    /// Takes a new connection, or one given back kept alive; closes it when stopping.
    void add(Conn *c) {
        {
            std::lock_guard lock(m_mu);
            if (!m_stopping) {
                m_incoming.push_back(c);
                c = nullptr;
            }
        }
        if (c != nullptr) {
            close_after_answer(c->sock, false);
            delete c;
            return;
        }
        wake();
    }

    bool stopping() const { return m_stopping_flag.load(); }

    void stop() {
        std::lock_guard once(m_stop_mu);
        {
            std::lock_guard lock(m_mu);
            if (m_stopped)
                return;
            m_stopping = true;
            m_stopping_flag = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        m_workers.shutdown();
        std::vector<Conn *> left;
        {
            std::lock_guard lock(m_mu);
            left.swap(m_incoming);
            m_stopped = true;
        }
        for (Conn *c : left) {
            close_after_answer(c->sock, false);
            delete c;
        }
    }

  private:
    void wake() { m_waker.wake(); }

    /// A connection starts waiting for its next request.
    void begin_idle(Conn &c) {
        c.phase = Conn::Phase::Idle;
        c.head_scan = HeadScan(m_limits);
        c.head.clear();
        c.body_left.reset();
        c.chunked.reset();
        c.body_seen = 0;
        c.continue_sent = false;
        c.head_timed_out = false;
        c.scanned = 0;
        c.deadline = steady_now() + m_limits.keep_alive_idle;
    }

    /// The gate's side of a request that has arrived (or failed to): a worker serves it.
    void hand_over(Conn *c) {
        c->phase = Conn::Phase::Handed;
        m_buffered -= std::min(m_buffered, c->buffered);
        m_workers.enqueue([this, c] { serve(c); });
    }

    /// Runs on a worker: the library answers the request, then the connection goes back to
    /// the gate or is closed.
    void serve(Conn *c) {
        bool keep = false;
        {
            LimitedStream strm(*c, m_limits);
            CurrentStream current(&strm);
            bool closed = false;
            const bool last = c->requests_left <= 1 || stopping();
            const bool ok = m_server.process_request(strm, last, closed, nullptr);
            keep =
                ok && !closed && !last && strm.refusal() == HeadRefusal::None && !c->input_closed;
        }
        if (keep) {
            --c->requests_left;
            begin_idle(*c);
            add(c);
            return;
        }
        close_after_answer(c->sock, c->buffered > 0 || wait_socket(c->sock, SocketWait::Read, {}));
        delete c;
    }

    /// Looks at the bytes of `c` not looked at yet; hands it over once its request is whole.
    /// False when `c` left the gate (a worker may have it already: it is not touched again).
    bool advance(Conn *c) {
        while (c->scanned < c->buffered) {
            // the next unscanned bytes, in the chunk that holds them
            std::size_t skip = c->first_offset + c->scanned;
            auto it = c->chunks.begin();
            while (skip >= it->size()) {
                skip -= it->size();
                ++it;
            }
            const char *p = it->data() + skip;
            const std::size_t n = it->size() - skip;
            std::size_t used = 0;
            if (c->phase == Conn::Phase::Idle) {
                c->phase = Conn::Phase::Head;
                c->deadline = steady_now() + m_limits.head_deadline;
            }
            if (c->phase == Conn::Phase::Head) {
                const HeadScan::Step step = c->head_scan.scan(p, n, used);
                c->head.append(p, used);
                c->scanned += used;
                if (step == HeadScan::Step::TooLarge) {
                    hand_over(c); // the stream finds the same limit and the answer is 431
                    return false;
                }
                if (step == HeadScan::Step::Ended && !begin_body(c))
                    return false;
                continue;
            }
            // Body
            if (c->body_left) {
                used = static_cast<std::size_t>(std::min<std::uint64_t>(*c->body_left, n));
                *c->body_left -= used;
                c->scanned += used;
                c->body_seen += used;
                if (*c->body_left == 0) {
                    hand_over(c);
                    return false;
                }
            } else {
                const ChunkScan::Step step = c->chunked->scan(p, n, used);
                c->scanned += used;
                c->body_seen += used;
                if (step != ChunkScan::Step::More || c->body_seen > MAX_BODY_BYTES + 64 * 1024) {
                    hand_over(c); // ended, or the library refuses it (400, 413)
                    return false;
                }
            }
            c->deadline = steady_now() + m_limits.io_timeout;
        }
        return true;
    }

    /// The head of `c` ended: reads its framing. False when the request was handed over (no
    /// body, or one the library refuses before reading it).
    bool begin_body(Conn *c) {
        int n_te = 0, n_cl = 0;
        const auto te = header_value(c->head, "Transfer-Encoding", n_te);
        const auto cl = header_value(c->head, "Content-Length", n_cl);
        if (te) {
            if (n_te != 1 || ascii_lower(*te) != "chunked") {
                hand_over(c);
                return false;
            }
            c->chunked.emplace();
        } else if (cl) {
            std::uint64_t len = 0;
            const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), len);
            // anything the guard refuses (400, 413) it refuses before the body
            if (n_cl != 1 || ec != std::errc() || end != cl->data() + cl->size() ||
                len > MAX_BODY_BYTES) {
                hand_over(c);
                return false;
            }
            if (len == 0) {
                hand_over(c);
                return false;
            }
            c->body_left = len;
        } else {
            hand_over(c); // no body (RFC 9112, 6.3)
            return false;
        }
        int n_expect = 0;
        if (const auto e = header_value(c->head, "Expect", n_expect);
            e && ascii_lower(*e) == "100-continue") {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            if (platform::send_some(c->sock, CONTINUE.data(), CONTINUE.size()) ==
                static_cast<std::ptrdiff_t>(CONTINUE.size()))
                c->continue_sent = true;
        }
        c->phase = Conn::Phase::Body;
        c->deadline = steady_now() + m_limits.io_timeout;
        return true;
    }

    /// Reads what the socket of `c` holds; hands it over or drops it when the client is gone.
    /// False when `c` left the gate.
    bool receive(Conn *c) {
        bool would_block = false;
        const std::ptrdiff_t n =
            platform::receive_now(c->sock, m_scratch, sizeof m_scratch, would_block);
        if (would_block)
            return true;
        if (n <= 0) {
            c->input_closed = true;
            if (c->phase == Conn::Phase::Idle) {
                drop(c);
            } else {
                hand_over(c); // the library reads what came and fails where it ends
            }
            return false;
        }
        c->append(m_scratch, static_cast<std::size_t>(n));
        m_buffered += static_cast<std::size_t>(n);
        return advance(c);
    }

    void drop(Conn *c) {
        m_buffered -= std::min(m_buffered, c->buffered);
        close_after_answer(c->sock, false);
        delete c;
    }

    /// A deadline passed: an idle connection closes, a head that ran out of time or a stalled
    /// body goes to a worker, whose library answers it (408, 400) or drops it.
    void expire(Conn *c) {
        if (c->phase == Conn::Phase::Idle) {
            drop(c);
            return;
        }
        if (c->phase == Conn::Phase::Head)
            c->head_timed_out = true;
        else
            c->input_closed = true;
        hand_over(c);
    }

    void loop() {
        std::list<Conn *> conns;
        std::vector<platform::socket_handle> socks;
        std::vector<char> ready;
        std::vector<Conn *> order;
        for (;;) {
            {
                std::lock_guard lock(m_mu);
                if (m_stopping)
                    break;
                for (Conn *c : m_incoming) {
                    if (conns.size() >= m_limits.max_connections) {
                        close_after_answer(c->sock, false);
                        delete c;
                        continue;
                    }
                    conns.push_back(c);
                    m_buffered += c->buffered; // pipelined bytes of a kept-alive connection
                }
                m_incoming.clear();
            }
            // Pipelined bytes already here are looked at before any wait.
            for (auto it = conns.begin(); it != conns.end();)
                it = advance(*it) ? std::next(it) : conns.erase(it);
            // Past the budget, the largest unfinished bodies go on to workers.
            while (m_buffered > m_limits.body_buffer_budget) {
                auto big = std::max_element(conns.begin(), conns.end(), [](Conn *a, Conn *b) {
                    return a->buffered < b->buffered;
                });
                if (big == conns.end())
                    break;
                hand_over(*big);
                conns.erase(big);
            }

            const auto now = steady_now();
            auto next = now + milliseconds(1000);
            socks.assign(1, m_waker.socket());
            order.clear();
            for (Conn *c : conns) {
                socks.push_back(c->sock);
                order.push_back(c);
                next = std::min(next, c->deadline);
            }
            const auto wait = std::chrono::duration_cast<milliseconds>(next - now);
            platform::wait_readable(socks, ready, wait + milliseconds(1));
            if (ready[0] != 0)
                m_waker.drain();
            std::vector<Conn *> gone;
            for (std::size_t i = 1; i < socks.size(); ++i) {
                Conn *c = order[i - 1];
                if (ready[i] != 0) {
                    if (!receive(c))
                        gone.push_back(c);
                }
            }
            const auto after = steady_now();
            for (Conn *c : conns) {
                if (std::find(gone.begin(), gone.end(), c) != gone.end())
                    continue;
                if (c->deadline <= after) {
                    expire(c);
                    gone.push_back(c);
                }
            }
            if (!gone.empty())
                conns.remove_if(
                    [&](Conn *c) { return std::find(gone.begin(), gone.end(), c) != gone.end(); });
        }
        for (Conn *c : conns)
            drop(c);
    }

    LimitedServer &m_server;
    const ServerLimits &m_limits;
    httplib::ThreadPool m_workers;
    std::thread m_thread;
    platform::Waker m_waker;
    std::mutex m_mu;
    std::vector<Conn *> m_incoming;
    bool m_stopping = false;
    bool m_stopped = false;
    std::atomic<bool> m_stopping_flag{false};
    std::size_t m_buffered = 0; // gate thread only
    char m_scratch[64 * 1024];  // gate thread only
    std::mutex m_stop_mu;
};

HeadRefusal current_head_refusal() {
    return t_stream == nullptr ? HeadRefusal::None : t_stream->refusal();
}

std::size_t current_body_bytes() { return t_stream == nullptr ? 0 : t_stream->body_bytes(); }

LimitedServer::LimitedServer(const ServerLimits &limits) : m_limits(limits) {
    // The library's own threads only pass accepted sockets to the gate.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
}

LimitedServer::~LimitedServer() { stop_connections(); }

void LimitedServer::raise_backlog() const {
    // Calling listen again on a listening socket sets its backlog (Linux).
    platform::set_listen_backlog(svr_sock_, m_limits.listen_backlog);
}

void LimitedServer::start_connections() {
    if (!m_gate)
        m_gate = std::make_unique<Gate>(*this, m_limits);
}

void LimitedServer::stop_connections() {
    if (m_gate)
        m_gate->stop();
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
    // Small answers leave at once: without this, a kept-alive client's delayed acknowledgement
    // holds the second write of an answer for 40 ms.
    platform::set_no_delay(sock);
    auto *c = new Conn(sock, m_limits);
    c->requests_left = keep_alive_max_count_;
    c->deadline = steady_now() + m_limits.keep_alive_idle;
    if (!m_gate) {
        close_after_answer(sock, false);
        delete c;
        return false;
    }
    m_gate->add(c);
    return true;
}

} // namespace morvelta::server::detail
