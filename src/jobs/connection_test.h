#pragma once
// The connection test of a client's credentials before they are saved: the platform's
// connector sends its one request on a loop of its own, on the calling thread.

#include "model/records.h"

namespace morvelta::jobs {

/// The connector's `test_connection` for `client` (nothing stored). Throws InvalidArgumentError for
/// a platform without a connector; the connector's own answers (refusals, network errors) come
/// back as a result with `ok` false.
ConnectionTestResult testar_conexao(const ClientRecord &client);

} // namespace morvelta::jobs
