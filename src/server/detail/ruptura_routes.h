#pragma once
// Handlers of the stock-out analysis: the start route (a multipart form with the two exports),
// the workbook and deck downloads, the two input templates and, in demo mode, the two demo
// exports that match the demo store.

#include "server/http.h"

#include <string>

namespace morvelta::server {

/// The demo exports served under "/api/demo/": set once by the demo mode at start, before the
/// server runs; without them those routes answer 404.
struct DemoExports {
    std::string search_console_xlsx;
    std::string ga_csv;
};
void set_demo_exports(DemoExports exports);

} // namespace morvelta::server

namespace morvelta::server::detail {

Response start_ruptura(const Request &req);
Response download_ruptura(const Request &req);
Response download_ruptura_pptx(const Request &req);
Response template_search_console(const Request &req);
Response template_analytics(const Request &req);
Response demo_search_console(const Request &req);
Response demo_ga(const Request &req);

} // namespace morvelta::server::detail
