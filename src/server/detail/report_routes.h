#pragma once
// Handlers of the order report jobs: the four start routes and the four downloads. Each reads
// the request, calls one module function and answers.

#include "server/http.h"

namespace morvelta::server::detail {

Response start_extract(const Request &req);
Response start_products_by_user(const Request &req);
Response start_monitor_product(const Request &req);
Response start_compare(const Request &req);

Response download_extract(const Request &req);
Response download_products(const Request &req);
Response download_monitor(const Request &req);
Response download_compare(const Request &req);

} // namespace morvelta::server::detail
