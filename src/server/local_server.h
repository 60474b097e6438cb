#pragma once
// The local HTTP server: bound to 127.0.0.1 only, one route map, the request guards, a body
// limit, one request-log line per request, expected failures turned into answers in one place
// and the generic 500 for anything else (the server goes on).

#include "server/http.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvelta::server {

/// Largest request body accepted (multipart uploads of search-demand exports included).
inline constexpr std::size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;
/// Largest JSON body accepted.
inline constexpr std::size_t MAX_JSON_BODY_BYTES = 2u * 1024u * 1024u;

/// The port cannot be bound (most often another program, or another Morvelta, holds it).
class PortaEmUso : public std::runtime_error {
  public:
    explicit PortaEmUso(int port);
    int port() const noexcept { return m_port; }

  private:
    int m_port;
};

class LocalServer {
  public:
    /// A server for `routes` (usually `route_map()`).
    explicit LocalServer(std::vector<Route> routes);
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    /// Binds 127.0.0.1:`port` (0: a free port) and returns the bound port. Throws PortaEmUso.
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
