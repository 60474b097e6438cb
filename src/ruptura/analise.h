#pragma once
// The stock-out analysis: classifies every product of the catalogue by its stock, crosses the
// classification with the demand per page, recognises category pages by the words of their
// address, and estimates the traffic at risk and the money lost. No network, no stored data.

#include "model/records.h"
#include "model/stock_out.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::ruptura {

/// The optional orders of a period, for the financial figures.
struct PedidosDoPeriodo {
    const std::vector<LegacyOrder> *pedidos = nullptr; // none: no financial figures
    const LegacyDetails *detalhes = nullptr;
    std::optional<std::string> df; // "YYYY-MM-DD"
    std::optional<std::string> dt;
};

/// The whole analysis. `limite` is the low-stock limit; `avisa_me` the client's setting
/// ("sim", "nao" or empty). A stock item always carries its `qtd` (the record has no absent
/// quantity: the JSON reading of a stock item without one already fails), so nothing throws.
StockOutResult analisar_ruptura(const std::vector<LegacyStockItem> &estoque,
                                const SearchConsoleData &busca, const AnalyticsData &analytics,
                                std::int64_t limite, const PedidosDoPeriodo &pedidos = {},
                                const std::string &avisa_me = "");

} // namespace morvelta::ruptura
