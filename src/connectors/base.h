#pragma once
// The connector interface: every store platform offers the same four operations and returns
// the platform-neutral records of model/records.h. Operations are coroutines that run on the
// job's own event loop, one at a time.

#include "common/progress.h"
#include "model/records.h"

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::connectors {

/// The status words connectors map their platform's statuses onto, in this order.
inline constexpr std::string_view STATUS_VOCABULARY[] = {
    "handling",        "invoiced",           "canceled", "payment-approved",
    "payment-pending", "ready-for-handling", "other"};

class BaseConnector {
  public:
    explicit BaseConnector(int timeout_s = 30) : timeout_s(timeout_s) {}
    virtual ~BaseConnector() = default;
    BaseConnector(const BaseConnector&) = delete;
    BaseConnector& operator=(const BaseConnector&) = delete;

    /// "base" here; "vtex", "shopify", "woocommerce" or "magento" on the connectors.
    virtual std::string_view platform() const { return "base"; }

    /// The orders of the period, days "YYYY-MM-DD" both included whole.
    virtual asio::awaitable<std::vector<NormalizedOrder>>
    fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) = 0;

    /// Order id -> detail, in the order of `order_ids`; ids whose read failed are missing.
    virtual asio::awaitable<NormalizedDetails>
    fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) = 0;

    /// Every sellable unit with a price above 0.
    virtual asio::awaitable<std::vector<NormalizedStockItem>> fetch_stock(ProgressCallback cb) = 0;

    /// One request, never retried.
    virtual asio::awaitable<ConnectionTestResult> test_connection(ProgressCallback cb) = 0;

    /// Time limit in seconds of each of the connector's requests.
    const int timeout_s;
};

} // namespace morvelta::connectors
