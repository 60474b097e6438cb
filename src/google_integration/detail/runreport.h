#pragma once
// One GA4 runReport page read with simdjson's on-demand parser: a page holds up to 100,000 rows
// (tens of megabytes), so no document tree is built.

#include "model/stock_out.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::google_integration::detail {

/// One row: its dimension values (empty when absent) and metric values (0 when unreadable).
/// The views live until the next row.
using LinhaGa4 =
    std::function<void(const std::vector<std::string_view> &dims, const std::vector<double> &mets)>;

/// Reads the page `body` (its capacity must leave 64 spare bytes, as net::Response's does),
/// hands every row to `linha` and returns the answer's `rowCount` (0 when absent). Throws
/// std::runtime_error when the body is not JSON.
std::uint64_t ler_pagina_runreport(const std::string &body, const LinhaGa4 &linha);

/// A metric value read as a decimal number; 0 when it cannot be read.
double numero_ga4(std::string_view v);

/// A row of the pages report (pagePath; sessions, activeUsers) added to `out` in the readers'
/// shape: an empty or "(not set)" path, or one that normalises to nothing, adds nothing.
void adicionar_pagina(const std::vector<std::string_view> &dims, const std::vector<double> &mets,
                      std::vector<AnalyticsPageRow> &out);
/// A row of the channels report (sessionDefaultChannelGroup; sessions, activeUsers,
/// totalRevenue, engagementRate); an empty channel adds nothing.
void adicionar_canal(const std::vector<std::string_view> &dims, const std::vector<double> &mets,
                     std::vector<AnalyticsChannelRow> &out);

} // namespace morvelta::google_integration::detail
