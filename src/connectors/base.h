#pragma once
// The connector interface: every store platform offers the same four operations and returns
// the platform-neutral records of model/records.h. Operations are coroutines that run on the
// job's own event loop, one at a time. What only some platforms offer is a capability that a
// connector may hand out (`real_email_lookup`).

#include "common/progress.h"
#include "common/progress_bands.h"
#include "model/records.h"

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvelta::connectors {

/// The status words connectors map their platform's statuses onto, in this order.
inline constexpr std::string_view STATUS_VOCABULARY[] = {
    "handling",        "invoiced",           "canceled", "payment-approved",
    "payment-pending", "ready-for-handling", "other"};

/// The time limit in seconds of a connector's requests unless its maker says otherwise.
inline constexpr int DEFAULT_TIMEOUT_S = 30;

/// User id -> real e-mail address.
using RealEmails = std::unordered_map<std::string, std::string>;

/// The capability of platforms whose order reads mask the customers' e-mails: the real address
/// of each customer, looked up apart from the orders.
class RealEmailLookup {
  public:
    virtual ~RealEmailLookup() = default;
    /// The real addresses of the distinct non-empty `user_ids`, only for users whose address
    /// was found; progress fills `band` of the job's bar.
    virtual asio::awaitable<RealEmails> fetch_real_emails(std::vector<std::string> user_ids,
                                                          ProgressCallback cb,
                                                          ProgressBand band) const = 0;
    /// Sets each detail's `email` to the real address of its `user_id` when `emails` has a
    /// non-empty one; nothing else changes.
    virtual void apply_real_emails(LegacyDetails &details, const RealEmails &emails) const = 0;
    /// The users whose look-up in the last fetch_real_emails failed after all its attempts.
    virtual std::vector<std::string> failed_email_users() const { return {}; }
};

class BaseConnector {
  public:
    explicit BaseConnector(int timeout_s = DEFAULT_TIMEOUT_S) : timeout_s(timeout_s) {}
    virtual ~BaseConnector() = default;
    BaseConnector(const BaseConnector &) = delete;
    BaseConnector &operator=(const BaseConnector &) = delete;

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

    /// The address of the store this connector reads (no credential in it): the kept order
    /// details of a client belong to one such store. Empty here.
    virtual std::string store_identity() const { return {}; }

    /// The real e-mail look-up of platforms whose details carry masked addresses; null for
    /// the others. The look-up lives as long as the connector.
    virtual const RealEmailLookup *real_email_lookup() const { return nullptr; }

    /// What the last reads of this instance saw: fetch_orders sets `total_plataforma` (the
    /// orders the platform reports for the period), `lidos` and `janelas_divididas`;
    /// fetch_order_details `falhas_detalhes`; fetch_stock `falhas_estoque`. `falhas_emails`
    /// stays 0 here (see RealEmailLookup::failed_email_users).
    const ReadCoverage &coverage() const { return m_coverage; }

    /// Time limit in seconds of each of the connector's requests.
    const int timeout_s;

  protected:
    ReadCoverage m_coverage;
};

} // namespace morvelta::connectors
