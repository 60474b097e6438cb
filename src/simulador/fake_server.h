#pragma once
// A scripted fake HTTP server on loopback for tests, benchmarks and the demo store. It answers
// from routes (method + path regex), serves scripted sequences of answers before them (a 429
// with Retry-After, two 503s, then the route), adds latency, can stall past a client's time
// limit or cut the connection, and records every request it receives. Platform simulators
// (VTEX, Shopify, ...) are built on it.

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
/// Looks at every request before scripts and routes; an answer replaces them, nothing lets the
/// request go on. Lets a simulator inject conditional faults (a given page answering 400).
using FakeInterceptor = std::function<std::optional<FakeResponse>(const FakeRequest &)>;

class FakeServer {
  public:
    /// `threads` is the size of the pool that serves connections (each open keep-alive
    /// connection holds one thread), so it bounds the concurrency the server sustains.
    explicit FakeServer(int threads = 64);
    ~FakeServer(); // stops and joins
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    /// Serves requests whose method is `method` ("GET", "POST", ... or "*" for any) and whose
    /// decoded path matches `path_regex` as a whole. Later routes with the same pattern win
    /// over earlier ones; otherwise the first registered match serves. Unmatched: 404.
    void route(std::string method, std::string path_regex, FakeHandler h);
    /// Scripted answers served in order, before the route handler, to requests matching
    /// method + path regex; once used up, the route answers again. Scripts add up in order.
    void script(std::string method, const std::string &path_regex, std::vector<FakeResponse> seq);
    /// Adds an interceptor, consulted in the order added, before scripts and routes.
    void intercept(FakeInterceptor f);
    /// Sets the guard: consulted for every request a route is about to serve (after the
    /// interceptors and scripts, before the handler); an answer replaces the handler's. A
    /// simulator checks its credentials here, once for all its routes. clear_faults keeps it.
    void guard(FakeInterceptor f);
    /// Removes every script and interceptor (routes and the guard stay).
    void clear_faults();
    /// Seconds added to every answer (0 turns it off).
    void set_latency(double seconds);
    /// Whether requests are recorded (on by default; a benchmark turns it off).
    void set_recording(bool on);

    /// Binds 127.0.0.1 on a free port and serves on background threads; returns when the
    /// server is listening. Throws std::runtime_error when it cannot bind.
    void start();
    int port() const;
    std::string base_url() const; // "http://127.0.0.1:<port>"

    /// Every request received so far, in arrival order (thread-safe copy).
    std::vector<FakeRequest> requests() const;
    /// The recorded requests whose path matches `path_regex` as a whole.
    std::vector<FakeRequest> requests_matching(const std::string &path_regex) const;
    /// How many requests arrived (counted even when recording is off).
    long request_count() const;
    void clear_requests();
    /// Peak number of requests being handled at once (including their latency).
    int max_concurrent() const;
    void reset_max_concurrent();

    /// Stops listening, wakes delayed answers and joins the threads. Idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::simulador
