#pragma once
// The tests' VTEX store: the simulated store and its server (simulador/vtex_server.h) on a
// FakeServer, with the platform's instability as faults: random 429s and 503s drawn from the
// store's seed, scripted bursts, stalls and cut connections, failing order pages, a fixed
// stock for chosen SKUs, other credentials, and every request recorded.

#include "fakes/fake_server.h"
#include "simulador/vtex_server.h"
#include "simulador/vtex_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace morvelta::fakes {

using simulador::VtexItemTruth;
using simulador::VtexOrderTruth;
using simulador::VtexProductTruth;
using simulador::VtexSkuTruth;
using simulador::VtexStockTruth;
using simulador::VtexStore;
using simulador::VtexStoreOptions;

/// Random platform instability, drawn per request from the store's seed.
struct VtexFaults {
    double rate_429 = 0;           // share of requests answered 429
    double rate_5xx = 0;           // share of requests answered 503
    std::string retry_after = "1"; // Retry-After of those 429s ("" for none)
};

/// Thread-safe; faults can change while it runs.
class VtexSimulator : public simulador::VtexServer {
  public:
    explicit VtexSimulator(const VtexStoreOptions &opt = {});
    ~VtexSimulator() override;
    VtexSimulator(const VtexSimulator &) = delete;
    VtexSimulator &operator=(const VtexSimulator &) = delete;

    /// The underlying server: its recorded requests, peak concurrency and raw scripting.
    FakeServer &server();

    /// The credentials accepted from now on (others answer 401).
    void set_credentials(std::string app_key, std::string app_token);
    void set_faults(VtexFaults faults);
    /// The next `count` requests whose path matches `path_regex` answer 429 (with
    /// `Retry-After: retry_after` unless empty), then normally.
    void throttle(const std::string &path_regex, int count, std::string retry_after = "");
    /// The next `count` matching requests answer `status` (a 5xx burst, or any status).
    void fail(const std::string &path_regex, int count, int status = 503);
    /// The next `count` matching requests answer only after `seconds` (past a time limit).
    void stall(const std::string &path_regex, int count, double seconds);
    /// The next `count` matching requests get a connection cut in the middle of the answer.
    void drop(const std::string &path_regex, int count);
    /// Order list requests for page `page` answer `status` (for every window, `times` times;
    /// a negative `times` means always).
    void fail_order_page(int page, int status = 400, int times = -1);
    /// Removes every scripted fault and the random ones.
    void clear_faults();
    /// From now on the inventory of `sku_id` answers `available` units in one warehouse.
    void set_stock(const std::string &sku_id, std::int64_t available);
    /// From now on order `order_id` answers `status` and `last_change` (an instant as VTEX
    /// writes it) in its list entry and its detail, as an order that moved on since.
    void set_order_status(const std::string &order_id, std::string status, std::string last_change);

  protected:
    std::optional<std::int64_t> fixed_stock(const std::string &sku_id) const override;
    std::optional<std::pair<std::string, std::string>>
    changed_status(const std::string &order_id) const override;
    std::pair<std::string, std::string> credentials() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes
