#pragma once
// Handlers of the stock-out analysis: the start route (a multipart form with the two exports),
// the workbook and deck downloads, the two input templates and, in demo mode, the two demo
// exports that match the demo store.

#include "server/http.h"

namespace morvelta::server::detail {

Response start_ruptura(const Request &req);
Response download_ruptura(const Request &req);
Response download_ruptura_pptx(const Request &req);
Response template_search_console(const Request &req);
Response template_analytics(const Request &req);
Response demo_search_console(const Request &req);
Response demo_ga(const Request &req);

} // namespace morvelta::server::detail
