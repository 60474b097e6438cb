#pragma once
// The two exports a user of the demo store uploads to the stock-out analysis, drawn against the
// demo catalogue so that the analysis finds products, categories and unknown pages in them: a
// Search Console performance export (xlsx, the sheets and headers the tool writes) and a GA4
// traffic-acquisition report by channel (CSV, the comment lines GA4 writes above the table).
// Both are deterministic: the same store gives the same bytes.

#include "simulador/vtex_simulator.h"

#include <string>
#include <vector>

namespace morvelta::simulador {

/// The site the demo exports give the demo store's pages.
inline constexpr const char *DEMO_SITE = "https://www.lojademo.com.br";
/// The period both exports cover.
inline constexpr const char *DEMO_EXPORT_FIRST_DAY = "2025-01-01";
inline constexpr const char *DEMO_EXPORT_LAST_DAY = "2025-01-31";

/// Sought pages of the demo exports that the demo catalogue does not hold (a product taken
/// out of the catalogue, a collection, content pages), as paths.
const std::vector<std::string> &demo_pages_outside_catalogue();

/// One row of demand: a page's path (or a day, a search, a country), its clicks, impressions
/// and average position.
struct DemoDemand {
    std::string key;
    double clicks = 0, impressions = 0, position = 0;
};

/// The sought pages of the demo exports as paths ("" is the home page), most clicked first:
/// product pages of `store`, category pages named after its departments and the pages outside
/// it. The simulated Google serves the same pages.
std::vector<DemoDemand> demo_sought_pages(const VtexStore &store);
/// The full address Search Console writes for the sought page `path` on DEMO_SITE.
std::string demo_page_address(const std::string &path);

/// One channel of the GA4 report: sessions, active users, revenue (two decimals) and the
/// engagement rate (a fraction, four decimals).
struct DemoChannel {
    std::string name;
    double sessions = 0, users = 0, revenue = 0, engagement = 0;
};
/// The channels of the demo GA4 report, most sessions first.
std::vector<DemoChannel> demo_channels(const VtexStore &store);

/// The Search Console export, as xlsx bytes: sheets "Gráfico", "Consultas", "Páginas",
/// "Países", "Dispositivos" and "Filtros"; "Páginas" holds full addresses on DEMO_SITE (product
/// pages of `store`, category pages named after its departments and pages outside it), most
/// clicked first. Throws std::runtime_error when the workbook cannot be written.
std::string demo_search_console_xlsx(const VtexStore &store);

/// The GA4 report of sessions by channel, as CSV text (UTF-8, "\n" line ends): the comment
/// block with the period ("# Data de início: 20250101"), a blank line, the header and one
/// row per channel, most sessions first.
std::string demo_ga_csv(const VtexStore &store);

} // namespace morvelta::simulador
