#pragma once
// The stage every order-reading runner starts with: the period's orders, then their details,
// both converted to the legacy shapes.

#include "common/progress.h"
#include "connectors/base.h"
#include "jobs/job_runner.h"
#include "model/records.h"

#include <string>
#include <vector>

namespace morvelta::jobs::detail {

/// The orders of a period and their details, converted, with the coverage of the two reads.
struct OrdersAndDetails {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    ReadCoverage coverage;
};

/// The period's orders, the details of every order in list order, both converted. Each read
/// reports through its own callback (the comparison shows them on its slices).
OrdersAndDetails read_orders_and_details(JobContext &job, connectors::BaseConnector &conn,
                                         const std::string &df, const std::string &dt,
                                         const ProgressCallback &orders_cb,
                                         const ProgressCallback &details_cb);

} // namespace morvelta::jobs::detail
