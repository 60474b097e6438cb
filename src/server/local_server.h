#pragma once
// The local HTTP server: bound to 127.0.0.1 only, one route map, the request guards, a body
// limit, one request-log line per request, expected failures turned into answers in one place
// and the generic 500 for anything else (the server goes on).

#include "server/http.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvelta::server {

/// Largest request body accepted (multipart uploads of search-demand exports included).
inline constexpr std::size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;
/// Largest JSON body accepted.
inline constexpr std::size_t MAX_JSON_BODY_BYTES = 2u * 1024u * 1024u;

/// How the server treats connections. The defaults are the program's; tests shorten the times.
struct ServerLimits {
    /// The whole request head (request line and headers) must arrive within this time of its
    /// first byte: a client that sends it a byte at a time gives its thread back.
    std::chrono::milliseconds head_deadline{5000};
    /// A kept-alive connection with no new request within this time is closed.
    std::chrono::milliseconds keep_alive_idle{2000};
    /// Each wait for more bytes of a body, and for room to write an answer.
    std::chrono::milliseconds io_timeout{5000};
    /// Largest request head, and most header lines (an answer 431 beyond either).
    std::size_t max_head_bytes = 64u * 1024u;
    std::size_t max_header_lines = 100;
    /// Threads that serve requests that have arrived whole (the connection layer takes their
    /// heads and bodies in on one thread of its own, so slow senders hold none of these).
    int pool_threads = 32;
    /// Bytes of unfinished bodies the connection layer keeps at most; past it the largest
    /// goes on to a worker, which reads the rest itself.
    std::size_t body_buffer_budget = 256u * 1024u * 1024u;
    /// Connections the layer watches at most; more are closed at once.
    std::size_t max_connections = 768;
    /// Connections the system keeps waiting for a thread.
    int listen_backlog = 512;
};

/// The port cannot be bound (most often another program, or another Morvelta, holds it).
class PortInUseError : public std::runtime_error {
  public:
    explicit PortInUseError(int port);
    int port() const noexcept { return m_port; }

  private:
    int m_port;
};

class LocalServer {
  public:
    /// A server for `routes` (usually `route_map()`).
    explicit LocalServer(std::vector<Route> routes, const ServerLimits &limits = {});
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    /// Binds 127.0.0.1:`port` (0: a free port) and returns the bound port. Throws PortInUseError.
    int bind(int port);
    /// Serves on the calling thread until `stop`; each request runs on a thread of the pool.
    /// Returns at once when `stop` came first.
    void listen();
    /// Ends `listen`, or makes a later `listen` return at once; safe from any thread.
    void stop();
    /// The bound port (0 before `bind`).
    int port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace morvelta::server
