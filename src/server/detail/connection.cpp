#include "server/detail/connection.h"

#include "platform/socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace morvelta::server::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using platform::SocketWait;
using platform::wait_socket;

/// A connection's socket as the library reads and writes it. While a head is being read it
/// counts the head's bytes and lines and holds the head's deadline; a refused head makes every
/// later read fail, so the library answers (or drops) the request and the connection ends.
class LimitedStream final : public httplib::Stream {
  public:
    LimitedStream(socket_t sock, const ServerLimits &limits) : m_sock(sock), m_limits(limits) {}

    bool is_readable() const override {
        return m_pos < m_len || wait_socket(m_sock, SocketWait::Read, read_wait());
    }

    bool is_writable() const override {
        return wait_socket(m_sock, SocketWait::Write, m_limits.io_timeout);
    }

    ssize_t read(char *ptr, size_t size) override {
        if (m_refusal != HeadRefusal::None)
            return -1;
        if (m_pos == m_len && !fill())
            return -1;
        std::size_t n = std::min(size, m_len - m_pos);
        if (m_in_head) {
            n = scan_head(n);
            if (m_refusal != HeadRefusal::None)
                return -1;
        }
        std::memcpy(ptr, m_buf + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable())
            return -1;
        return platform::send_some(m_sock, ptr, size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        platform::peer_address(m_sock, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        platform::local_address(m_sock, ip, port);
    }

    socket_t socket() const override { return m_sock; }

    /// Waits up to `idle` for the next request's first byte, in short steps so that a server
    /// stop (`stopping`) ends the wait. False when none came or the server stops.
    template <class Stopping> bool wait_for_request(milliseconds idle, Stopping stopping) const {
        if (m_pos < m_len)
            return true; // a pipelined request is already here
        const auto until = Clock::now() + idle;
        for (;;) {
            if (stopping())
                return false;
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return false;
            if (wait_socket(m_sock, SocketWait::Read, std::min(left, milliseconds(50))))
                return true;
        }
    }

    /// A new request's head starts: its deadline runs from now.
    void begin_request() {
        m_in_head = true;
        m_head_bytes = 0;
        m_lines = 0;
        m_line_len = 0;
        m_deadline = Clock::now() + m_limits.head_deadline;
    }

    HeadRefusal refusal() const { return m_refusal; }
    bool has_unread_input() const {
        return m_pos < m_len || wait_socket(m_sock, SocketWait::Read, {});
    }

  private:
    // How long the next read may wait: the head's time left while in a head, else the body's
    // time limit.
    milliseconds read_wait() const {
        if (!m_in_head)
            return m_limits.io_timeout;
        auto left = std::chrono::duration_cast<milliseconds>(m_deadline - Clock::now());
        return std::min(left, m_limits.io_timeout);
    }

    bool fill() {
        const milliseconds wait = read_wait();
        if (m_in_head && wait.count() <= 0) {
            m_refusal = HeadRefusal::Timeout;
            return false;
        }
        if (!wait_socket(m_sock, SocketWait::Read, wait)) {
            if (m_in_head && Clock::now() >= m_deadline)
                m_refusal = HeadRefusal::Timeout;
            return false;
        }
        const std::ptrdiff_t n = platform::receive_some(m_sock, m_buf, sizeof m_buf);
        if (n <= 0)
            return false;
        m_pos = 0;
        m_len = static_cast<std::size_t>(n);
        return true;
    }

    // Looks at the next `n` buffered bytes as head bytes and returns how many of them belong to
    // the head (all, or up to its blank line). The head ends at the first line that is "\r\n"
    // after the request line, as the library reads it.
    std::size_t scan_head(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = m_buf[m_pos + i];
            if (++m_head_bytes > m_limits.max_head_bytes) {
                m_refusal = HeadRefusal::TooLarge;
                return 0;
            }
            if (c != '\n') {
                m_last = c;
                ++m_line_len;
                continue;
            }
            const bool blank = m_line_len == 1 && m_last == '\r';
            m_line_len = 0;
            if (++m_lines > 1 && blank) {
                m_in_head = false;
                return i + 1;
            }
            if (m_lines > m_limits.max_header_lines + 1) {
                m_refusal = HeadRefusal::TooLarge;
                return 0;
            }
        }
        return n;
    }

    socket_t m_sock;
    const ServerLimits &m_limits;
    char m_buf[16 * 1024];
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    bool m_in_head = false;
    std::size_t m_head_bytes = 0;
    std::size_t m_lines = 0;
    std::size_t m_line_len = 0;
    char m_last = 0;
    Clock::time_point m_deadline{};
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

HeadRefusal current_head_refusal() {
    return t_stream == nullptr ? HeadRefusal::None : t_stream->refusal();
}

void LimitedServer::raise_backlog() const {
    // Calling listen again on a listening socket sets its backlog (Linux).
    platform::set_listen_backlog(svr_sock_, m_limits.listen_backlog);
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
    // Small answers leave at once: without this, a kept-alive client's delayed acknowledgement
    // holds the second write of an answer for 40 ms.
    platform::set_no_delay(sock);
    LimitedStream strm(sock, m_limits);
    CurrentStream current(&strm);
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!strm.wait_for_request(m_limits.keep_alive_idle, stopping))
            break;
        strm.begin_request();
        bool closed = false;
        ok = process_request(strm, left == 1 || stopping(), closed, nullptr);
        if (!ok || closed || strm.refusal() != HeadRefusal::None)
            break;
    }
    close_after_answer(sock, strm.has_unread_input());
    return ok;
}

} // namespace morvelta::server::detail
