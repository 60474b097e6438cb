#pragma once
// What the stock-out result gains beyond the catalogue and the traffic: the sales lost on the
// days each product at risk was out of stock (from the client's change-only stock history), the
// SKUs to restock first, and where each number came from. The history rows arrive as arguments:
// this module reads no stored data.

#include "model/records.h"
#include "model/stock_out.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::ruptura {

/// What the additions are computed from, besides the result of `analisar_ruptura`.
struct ComplementoRuptura {
    const std::vector<LegacyStockItem> *estoque = nullptr; // the stock the analysis read
    const AnalyticsData *analytics = nullptr;              // for the sessions read
    /// The client's history rows that tell its quantities in the traffic period (any order):
    /// those of the period and each SKU's last one before it. Null when the client has no
    /// history at all; empty when it has none up to the period's end.
    const std::vector<HistoricoEstoqueLinha> *historico = nullptr;
    std::int64_t limite = 5;
    std::chrono::system_clock::time_point estoque_lido_em;
    bool busca_google = false; // Search Console read from the linked Google account
    bool ga_google = false;    // GA read from it
    /// The days queried from Google ("YYYY-MM-DD"), the traffic period when no source names one.
    std::optional<std::pair<std::string, std::string>> periodo_google;
    std::optional<std::string> pedidos_df, pedidos_dt; // the orders period, "YYYY-MM-DD"
};

/// Fills `vendas_perdidas`, `reposicao` and `origem` of `r`.
void completar_ruptura(StockOutResult &r, const ComplementoRuptura &c);

/// The traffic period as two "YYYY-MM-DD" days: Search Console's (the clicks are its), else
/// GA's, else the days queried from Google; nothing when none is known.
std::optional<std::pair<std::string, std::string>>
periodo_trafego(const StockOutResult &r,
                const std::optional<std::pair<std::string, std::string>> &periodo_google);

/// A period text "DD/MM/YYYY a DD/MM/YYYY" as two "YYYY-MM-DD" days; nothing when it is not one.
std::optional<std::pair<std::string, std::string>> periodo_iso(std::string_view texto);

/// Whether a GA channel is organic search ("Organic Search", "Busca organica", "Pesquisa
/// organica"; accents and case aside).
bool canal_organico(std::string_view canal);

} // namespace morvelta::ruptura
