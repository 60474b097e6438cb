#pragma once
// JSON of the stock-out records, with the keys in the order the system writes them. Optional
// values (a period, a position, a category line's quantity) are written as null.

#include "model/json.h"
#include "model/stock_out.h"

namespace morvelta {

void to_json(Json &j, const SearchConsoleRow &r);
void to_json(Json &j, const SearchConsoleData &r);
void to_json(Json &j, const AnalyticsPageRow &r);
void to_json(Json &j, const AnalyticsChannelRow &r);
void to_json(Json &j, const AnalyticsData &r);
void to_json(Json &j, const ProductStockClass &r);
void to_json(Json &j, const StockOutLine &r);
void to_json(Json &j, const UnmatchedPage &r);
void to_json(Json &j, const CategoryRollupRow &r);
void to_json(Json &j, const StockOutSummary &r);
void to_json(Json &j, const VendaPerdidaProduto &r);
void to_json(Json &j, const VendasPerdidas &r);
void to_json(Json &j, const ReposicaoItem &r);
void to_json(Json &j, const Reposicao &r);
void to_json(Json &j, const OrigemDados &r);
void to_json(Json &j, const StockOutResult &r);

} // namespace morvelta
