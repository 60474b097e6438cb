#pragma once
// The HTTP server on loopback that the simulated stores answer from (the demo store, the
// simulated Google, and the tests' fakes built on it). It answers from routes (method + path
// regex) behind one guard (a store's credentials), adds latency, and lets a server built on it
// look at every request first (the tests' server adds scripted faults and recording there).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::simulador {

/// One request as the server received it. `path` is decoded and without the query; `query` is
/// the raw query string (without '?'); `params` holds the decoded query parameters. A request
/// that a route serves also carries the route's pattern (`route`) and what its groups matched
/// in the path (`captures`, group 1 first; "" for a group that took no part), so handlers read
/// ids from there instead of cutting the path again.
struct FakeRequest {
    std::string method;
    std::string path;
    std::string target; // the request target as sent: path still percent-encoded, and query
    std::string query;
    std::string body;
    std::multimap<std::string, std::string> params;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string route;
    std::vector<std::string> captures;

    /// The first value of header `name` (case-insensitive), or "" when absent.
    std::string header(std::string_view name) const;
    /// The first value of query parameter `name`, or nothing when absent.
    std::optional<std::string> param(const std::string &name) const;
};

/// One answer. `delay_s` is waited before answering (on top of the server's latency);
/// `drop_connection` sends the status line and headers announcing a body, then closes the
/// connection without it, so the client sees a broken transfer.
struct FakeResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    double delay_s = 0;
    bool drop_connection = false;

    /// A JSON answer with `status` and `body` (already serialised).
    static FakeResponse json(std::string body, int status = 200);
    /// A 429 with `Retry-After: <retry_after>` (as given: seconds or an HTTP date); no header
    /// when `retry_after` is empty.
    static FakeResponse too_many_requests(std::string retry_after = "", std::string body = "");
    /// An answer with `status` and a short JSON body `{"error": message}`.
    static FakeResponse error(int status, std::string message = "");
};

/// Percent-decodes `s`; with `plus_is_space` a '+' becomes a blank (query strings).
std::string percent_decode(std::string_view s, bool plus_is_space = false);
/// Splits a raw query string into decoded pairs; each pair splits at its first '=' only, so
/// "_where=userId=abc" gives ("_where", "userId=abc").
std::multimap<std::string, std::string> parse_query(std::string_view query);

using FakeHandler = std::function<FakeResponse(const FakeRequest &)>;
/// Looks at a request (a guard, a test server's interceptor); an answer replaces what would
/// have answered, nothing lets the request go on.
using FakeInterceptor = std::function<std::optional<FakeResponse>(const FakeRequest &)>;

class LoopbackServer {
  public:
    /// `threads` is the size of the pool that serves connections (each open keep-alive
    /// connection holds one thread), so it bounds the concurrency the server sustains.
    explicit LoopbackServer(int threads = 64);
    /// Stops and joins. A server built on this one stops in its own destructor, before its
    /// members go.
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    /// Serves requests whose method is `method` ("GET", "POST", ... or "*" for any) and whose
    /// decoded path matches `path_regex` as a whole. Later routes with the same pattern win
    /// over earlier ones; otherwise the first registered match serves. Unmatched: 404.
    void route(std::string method, std::string path_regex, FakeHandler h);
    /// Sets the guard: consulted for every request a route is about to serve (after
    /// `before_routes`, before the handler); an answer replaces the handler's. A simulator
    /// checks its credentials here, once for all its routes.
    void guard(FakeInterceptor f);
    /// Seconds added to every answer (0 turns it off).
    void set_latency(double seconds);

    /// Binds 127.0.0.1 on a free port and serves on background threads; returns when the
    /// server is listening. Throws std::runtime_error when it cannot bind.
    void start();
    int port() const;
    std::string base_url() const; // "http://127.0.0.1:<port>"

    /// Stops listening, wakes delayed answers and joins the threads. Idempotent.
    void stop();

  protected:
    /// Sees every request as it arrives, before the routes; an answer replaces them. The
    /// demo's servers answer nothing here.
    virtual std::optional<FakeResponse> before_routes(const FakeRequest &req);
    /// Called once a request's answer is ready and its wait is over, just before it is sent.
    virtual void answered();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::simulador
