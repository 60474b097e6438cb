#pragma once
// The tests' HTTP server on loopback: the simulated stores' server (simulador/loopback_server.h)
// with scripted sequences of answers served before the routes (a 429 with Retry-After, two
// 503s, then the route), interceptors that inject conditional faults, and a record of every
// request it receives. The tests' platform simulators (VTEX, Shopify, ...) are built on it.

#include "simulador/loopback_server.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::fakes {

using simulador::FakeHandler;
using simulador::FakeInterceptor;
using simulador::FakeRequest;
using simulador::FakeResponse;
using simulador::parse_query;
using simulador::percent_decode;

class FakeServer : public simulador::LoopbackServer {
  public:
    /// `threads`: as LoopbackServer's.
    explicit FakeServer(int threads = 64);
    ~FakeServer() override; // stops and joins before the scripts and records go
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    /// Scripted answers served in order, before the route handler, to requests matching
    /// method + path regex; once used up, the route answers again. Scripts add up in order.
    void script(std::string method, const std::string &path_regex, std::vector<FakeResponse> seq);
    /// Adds an interceptor, consulted in the order added, before scripts and routes. An
    /// interceptor's answer replaces the scripts and the routes, the guard included.
    void intercept(FakeInterceptor f);
    /// Removes every script and interceptor (routes and the guard stay).
    void clear_faults();
    /// Whether requests are recorded (on by default; a benchmark turns it off).
    void set_recording(bool on);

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

  protected:
    std::optional<FakeResponse> before_routes(const FakeRequest &req) override;
    void answered() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes
