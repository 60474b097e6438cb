#pragma once
// An asynchronous HTTP client on the job's event loop: libcurl's multi_socket interface with
// its sockets and timer watched by Asio, requests awaited by C++20 coroutines. One HttpClient
// per operation; it owns one connection pool (its cap is the operation's pool size) and an
// optional limit of requests in flight. Statuses are answers, never exceptions; only a time-out
// or a transport failure throws (HttpError with its kind).

#include "net/async_limit.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::net {

/// Request headers as sent, in order ("Name", "value").
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// Response headers of the final answer, in arrival order, every value kept; names compare
/// case-insensitively.
class Headers {
  public:
    void add(std::string name, std::string value);
    /// The first value of `name`, or nothing when absent.
    std::optional<std::string> get(std::string_view name) const;
    /// Every value of `name` in order.
    std::vector<std::string> get_all(std::string_view name) const;
    /// Every value of `name` joined by ", " (how a multi-valued header reads as one), or
    /// nothing when absent.
    std::optional<std::string> get_joined(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    const HeaderList &items() const { return m_items; }
    void clear() { m_items.clear(); }

  private:
    HeaderList m_items;
};

struct BasicAuth {
    std::string user;
    std::string password;
};

/// (GCC 12 miscompiles braced aggregate temporaries inside coroutine bodies: there, fill a named
/// Request field by field or build it in a plain function.)
struct Request {
    std::string method = "GET"; // GET, POST, PUT, PATCH, DELETE, HEAD
    std::string url;
    HeaderList headers;
    std::string body; // sent as is (set Content-Type in `headers`); empty: no body
    /// Total time limit of the whole exchange (connect, send, receive the whole body).
    double timeout_s = 30;
    bool follow_redirects = true; // up to 20; the final answer is returned
    /// HTTP Basic authentication; curl sends it only to the host of `url`, not after a
    /// redirect to another host.
    std::optional<BasicAuth> basic_auth;
    /// Where the answer's body goes, piece by piece as it arrives, instead of
    /// Response::body (a large download written to a file). Returning false ends the
    /// transfer with HttpTransportError; an exception it throws ends it and is rethrown.
    std::function<bool(std::string_view)> body_sink;
};

/// Spare capacity guaranteed after the end of Response::body, so simdjson can parse it in
/// place: `parser.iterate(r.body.data(), r.body.size(), r.body.capacity())`.
inline constexpr std::size_t BODY_PADDING = 64;

struct Response {
    int status = 0;
    Headers headers;
    std::string body; // raw bytes as received (decompressed); capacity >= size + BODY_PADDING
    std::string url;  // the address of the final answer, after redirects

    std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
};

enum class HttpErrorKind {
    Timeout,   // the attempt's time limit ran out
    Transport, // refused, reset, name not resolved, broken answer, too many redirects, TLS...
};

/// A request that got no complete answer. `what()` is the HTTP client's own description.
class HttpError : public std::runtime_error {
  public:
    HttpError(HttpErrorKind kind, const std::string &what)
        : std::runtime_error(what), m_kind(kind) {}
    HttpErrorKind kind() const noexcept { return m_kind; }

  private:
    HttpErrorKind m_kind;
};

class HttpTimeoutError : public HttpError {
  public:
    explicit HttpTimeoutError(const std::string &what) : HttpError(HttpErrorKind::Timeout, what) {}
};

class HttpTransportError : public HttpError {
  public:
    explicit HttpTransportError(const std::string &what)
        : HttpError(HttpErrorKind::Transport, what) {}
};

/// The host's name did not resolve (a mistyped account or shop address, or no connection).
/// `host()` is the name that failed.
class HttpHostNotResolvedError : public HttpTransportError {
  public:
    HttpHostNotResolvedError(const std::string &what, std::string host)
        : HttpTransportError(what), m_host(std::move(host)) {}
    const std::string &host() const noexcept { return m_host; }

  private:
    std::string m_host;
};

struct ClientOptions {
    /// Connection cap of the pool (total and per host); idle connections are kept for reuse.
    int max_connections = 10;
    /// Transfers in flight at once; 0 means `max_connections`. Requests beyond it wait in
    /// order, and their time limit starts only when their transfer starts.
    int max_in_flight = 0;
    /// A limit shared with other clients (one limit over several pools); replaces
    /// `max_in_flight` when set. Must outlive the client.
    std::shared_ptr<AsyncLimit> shared_limit;
    std::string user_agent; // empty: curl's default
    /// Asks for gzip/deflate answers (Accept-Encoding: gzip, deflate) and decodes them.
    bool compressed = true;
};

class HttpClient {
  public:
    /// A client on `ex` (the job's single-threaded io_context executor).
    explicit HttpClient(asio::any_io_executor ex, ClientOptions opts = {});
    /// Removes any transfer still pending and closes the pool. Destroy it only after its
    /// requests have finished (or been cancelled).
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    /// Sends `req` and returns the final answer whatever its status. Throws HttpTimeoutError or
    /// HttpTransportError (HttpHostNotResolvedError when the name does not resolve);
    /// asio::system_error operation_aborted when the awaiting coroutine is cancelled (the transfer
    /// is then removed from the pool at once).
    asio::awaitable<Response> request(Request req);

    asio::awaitable<Response> get(std::string url, HeaderList headers = {}, double timeout_s = 30);
    /// POST with `body` and `content_type` (added as Content-Type unless `headers` has one).
    asio::awaitable<Response> post(std::string url, std::string body, std::string content_type,
                                   HeaderList headers = {}, double timeout_s = 30);

    /// Transfers now in the pool (started, not yet finished).
    std::size_t active_transfers() const;
    /// The most transfers that were ever in the pool at once.
    std::size_t peak_transfers() const;
    const ClientOptions &options() const;
    asio::any_io_executor get_executor() const;

  private:
    struct Impl;
    static asio::awaitable<Response> send(Impl *impl, std::unique_ptr<Request> req);
    std::shared_ptr<Impl> m;
};

/// One request on the calling thread (a private loop), for code outside a job's loop (a
/// server route, the update check). Same results and exceptions as HttpClient::request.
Response fetch_blocking(Request req, ClientOptions opts = {});

} // namespace morvelta::net
