#pragma once
// The simulated VTEX store (vtex_store.h) on a loopback HTTP server: the endpoints, query keys,
// headers and fields the VTEX client reads, with the platform's limits (at most 30 pages of at
// most 100 orders per query) and its credentials (401, and 403 for a key without the private
// APIs' permission). Any account name is served at base_url(); the Host header is ignored. The
// demo store runs on it; the tests' store, built on it, adds faults and recorded requests.

#include "simulador/loopback_server.h"
#include "simulador/vtex_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace morvelta::simulador {

/// VTEX's error document as an answer: {"error": {"code", "message", "exception": null}}.
FakeResponse vtex_error(int status, const std::string &message, const std::string &code = "1");
/// A VTEX JSON answer (VTEX declares its JSON with the charset).
FakeResponse vtex_json(std::string body, int status = 200);

/// Thread-safe; stock drift and latency can change while it runs.
class VtexServer {
  public:
    /// Serves on `http` (a plain LoopbackServer when none: the demo's).
    explicit VtexServer(VtexStoreOptions opt = {}, std::unique_ptr<LoopbackServer> http = {});
    virtual ~VtexServer();
    VtexServer(const VtexServer &) = delete;
    VtexServer &operator=(const VtexServer &) = delete;

    void start(); // binds 127.0.0.1 on a free port
    void stop();
    std::string base_url() const; // "http://127.0.0.1:<port>", for every account
    int port() const;
    const VtexStoreOptions &options() const;
    const VtexStore &store() const;

    void set_latency(double seconds);
    /// With `on`, stock moves a little between reads, as in a store that sells: from a SKU's
    /// second inventory read on, some SKUs sell a few units, some run out and some that were
    /// out are replenished (drawn per SKU and read from the store's seed). Off by default, so
    /// the stock of a test store stays what `expected_stock` says.
    void set_stock_drift(bool on);

  protected:
    /// The server the routes are on.
    LoopbackServer &http();
    /// Stock of `sku_id` that replaces the store's (one warehouse with that many units); the
    /// demo's has none.
    virtual std::optional<std::int64_t> fixed_stock(const std::string &sku_id) const;
    /// The status and last change (an instant as VTEX writes it) that order `order_id` answers
    /// in its list entry and its detail instead of the store's, as an order that moved on since;
    /// the demo's orders keep theirs.
    virtual std::optional<std::pair<std::string, std::string>>
    changed_status(const std::string &order_id) const;
    /// The app key and token accepted (others answer 401): the options' own by default.
    virtual std::pair<std::string, std::string> credentials() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

/// A running simulator with a modest store whose orders cover the last 90 days up to now, for
/// the demo mode. Fresh random credentials on each start.
struct DemoStore {
    std::unique_ptr<VtexServer> sim;
    std::string account;
    std::string app_key;
    std::string app_token;
    std::string base_url; // serves `account` (and any other) at this address
};
DemoStore start_demo_store(std::uint64_t seed = 2026);
/// The options of that store apart from its credentials and order instants: its catalogue and
/// stock are these options' (the demo exports are drawn against them).
VtexStoreOptions demo_store_options(std::uint64_t seed = 2026);

} // namespace morvelta::simulador
