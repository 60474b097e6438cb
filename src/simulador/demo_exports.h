#pragma once
// The two exports a user of the demo store uploads to the stock-out analysis, drawn against the
// demo catalogue so that the analysis finds products, categories and unknown pages in them: a
// Search Console performance export (xlsx, the sheets and headers the tool writes) and a GA4
// traffic-acquisition report by channel (CSV, the comment lines GA4 writes above the table).
// Each comes in Portuguese and in English, with the headers GA4 and Search Console write today.
// Both are deterministic: the same store and period give the same bytes.

#include "simulador/vtex_store.h"

#include <chrono>
#include <string>
#include <vector>

namespace morvelta::simulador {

/// The site the demo exports give the demo store's pages.
inline constexpr const char *DEMO_SITE = "https://www.lojademo.com.br";
/// The period both exports cover unless told otherwise.
inline constexpr const char *DEMO_EXPORT_FIRST_DAY = "2025-01-01";
inline constexpr const char *DEMO_EXPORT_LAST_DAY = "2025-01-31";

/// A period of the exports, as "YYYY-MM-DD" days.
struct DemoExportPeriod {
    std::string first_day = DEMO_EXPORT_FIRST_DAY;
    std::string last_day = DEMO_EXPORT_LAST_DAY;
};
/// The 30 days that end yesterday in BRT at `now`: inside the demo store's orders (the last 90
/// days), and the period the stock-out screen's Google sources query by default, so the
/// traffic and the orders of a demo analysis cover the same days.
DemoExportPeriod demo_export_period(std::chrono::system_clock::time_point now);

/// The language an export is written in, as the tool's interface language sets it.
enum class DemoLanguage { Portuguese, English };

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
/// "Países", "Dispositivos" and "Filtros" ("Chart", "Queries", "Pages", "Countries", "Devices"
/// and "Filters" in English); the pages sheet holds full addresses on DEMO_SITE (product pages
/// of `store`, category pages named after its departments and pages outside it), most clicked
/// first; the filters sheet, last, holds the period. Throws std::runtime_error when the
/// workbook cannot be written.
std::string demo_search_console_xlsx(const VtexStore &store, const DemoExportPeriod &period = {},
                                     DemoLanguage language = DemoLanguage::Portuguese);

/// A GA4 report as CSV text (UTF-8, "\n" line ends): the comment block with the period
/// ("# Data de início: 20250101", "# Start date: 20250101"), a blank line, the header and the
/// rows. In Portuguese, the traffic acquisition report: one row per channel, most sessions
/// first, under "Grupo principal de canais da sessão (Grupo de canais padrão)". In English,
/// the landing page report: one row per sought page ("Landing page + query string"), GA4's
/// "(not set)" landing page among them as an empty first cell.
std::string demo_ga_csv(const VtexStore &store, const DemoExportPeriod &period = {},
                        DemoLanguage language = DemoLanguage::Portuguese);

} // namespace morvelta::simulador
