#include "jobs/connection_test.h"

#include "connectors/adapter.h"
#include "jobs/stages.h"

#include <asio/io_context.hpp>

namespace morvelta::jobs {

ConnectionTestResult testar_conexao(const ClientRecord &client) {
    auto conn = connectors::get_connector(client);
    asio::io_context loop;
    return run_stage(loop, conn->test_connection(_noop_cb));
}

} // namespace morvelta::jobs
