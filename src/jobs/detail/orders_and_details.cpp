#include "jobs/detail/orders_and_details.h"

#include "connectors/adapter.h"
#include "jobs/stages.h"

#include <utility>

namespace morvelta::jobs::detail {

OrdersAndDetails read_orders_and_details(JobContext &job, connectors::BaseConnector &conn,
                                         const std::string &df, const std::string &dt,
                                         const ProgressCallback &orders_cb,
                                         const ProgressCallback &details_cb) {
    auto orders = run_stage(job.loop, conn.fetch_orders(df, dt, orders_cb));
    std::vector<std::string> ids;
    ids.reserve(orders.size());
    for (const auto &o : orders)
        ids.push_back(o.order_id);
    auto details = run_stage(job.loop, conn.fetch_order_details(std::move(ids), details_cb));
    return {connectors::orders_to_legacy(orders), connectors::details_to_legacy(details),
            conn.coverage()};
}

} // namespace morvelta::jobs::detail
