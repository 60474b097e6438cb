#pragma once
// The route map of the local server and the settings its routes read.

#include "server/http.h"

#include <filesystem>
#include <string>
#include <vector>

namespace morvelta::server {

/// Every route of the program, in map order.
std::vector<Route> route_map();

/// The folder served under "/static/" (`STATIC_DIR`); set once at start, read afterwards.
void set_static_dir(const std::filesystem::path &dir);
std::filesystem::path STATIC_DIR();

/// The demo exports served under "/api/demo/": set once by the demo mode at start, before the
/// server runs; without them those routes answer 404.
struct DemoExports {
    std::string search_console_xlsx;
    std::string ga_csv;
    std::string search_console_en_xlsx; // the same exports from tools set to English
    std::string ga_en_csv;
};
void set_demo_exports(DemoExports exports);

/// The page served for "/": web/index.html as embedded at build time, with the style sheets
/// and scripts of web/ inlined.
const std::string &index_page();

} // namespace morvelta::server
