#pragma once
// The stage every order-reading runner starts with: the period's orders, then their details,
// both converted to the legacy shapes. The details of orders whose list entry has not changed
// since a report last read them come from the client's kept details; only the others are read
// from the platform.

#include "common/progress.h"
#include "connectors/base.h"
#include "jobs/job_runner.h"
#include "model/records.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvelta::store {
class DetailStore;
}

namespace morvelta::jobs::detail {

/// The kept order details of one report's client. Never fails a report: a store that cannot
/// be opened, read or written is told in the log and the details are read from the platform.
class KeptDetails {
  public:
    /// The kept details of `client` for the store `conn` reads. Nothing is kept nor read when
    /// the data folder is not set, the client has no id, the connector names no store address,
    /// or (for `ler_tudo`) reads come from the platform and are kept anew.
    KeptDetails(const ClientRecord &client, const connectors::BaseConnector &conn, bool ler_tudo);
    ~KeptDetails();
    KeptDetails(const KeptDetails &) = delete;
    KeptDetails &operator=(const KeptDetails &) = delete;

    /// The kept details of `orders` whose list entry carries a change mark equal to the kept
    /// one; empty when reading everything.
    LegacyDetails reusable(const std::vector<NormalizedOrder> &orders);

    /// Keeps the details of `read` (order ids read from the platform in this report) as
    /// `details` holds them now (the real e-mails in place), under their orders' change
    /// marks; orders without a mark and users in `failed_email_users` are not kept.
    void keep(const LegacyDetails &details, const std::vector<std::string> &read,
              const std::unordered_map<std::string, std::string> &marks,
              const std::vector<std::string> &failed_email_users);

  private:
    void warn(const std::string &what, const std::exception &e) const;
    std::int64_t m_cid = 0;
    std::string m_identity;
    bool m_ler_tudo = false;
    bool m_damaged = false; // a file SQLite does not read: replaced at the next keep
    std::unique_ptr<store::DetailStore> m_store;
};

/// The orders of a period and their details, converted, with the coverage of the two reads.
struct OrdersAndDetails {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    ReadCoverage coverage;
    /// The order ids whose detail was read from the platform (not kept), in list order.
    std::vector<std::string> read;
    /// Order id -> its list entry's change mark (empty marks left out).
    std::unordered_map<std::string, std::string> marks;
};

/// The period's orders, the details of every order in list order, both converted; `kept`
/// (when given) supplies the details whose list entry is unchanged, and the connector reads
/// only the others. Each read reports through its own callback (the comparison shows them on
/// its slices).
OrdersAndDetails read_orders_and_details(JobContext &job, connectors::BaseConnector &conn,
                                         KeptDetails *kept, const std::string &df,
                                         const std::string &dt, const ProgressCallback &orders_cb,
                                         const ProgressCallback &details_cb);

} // namespace morvelta::jobs::detail
