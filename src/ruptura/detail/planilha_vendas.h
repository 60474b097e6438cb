#pragma once
// The sheets of the stock-out workbook drawn from the stock history and the restock list, and
// the summary rows that say where the numbers came from.

#include "model/stock_out.h"
#include "reports/style.h"

#include <string>

namespace morvelta::ruptura::detail {

/// Whether the workbook gets the sheet "Vendas Perdidas": when the history gave the days out of
/// stock (with or without the money).
bool tem_aba_vendas_perdidas(const StockOutResult &r);

/// The sheet "Vendas Perdidas": the method, then one row per product at risk and the total.
void aba_vendas_perdidas(reports::Workbook &book, const std::string &cliente,
                         const StockOutResult &r, const std::string &carimbo);

/// The sheet "Reposicao": the headline, then the SKUs to restock first.
void aba_reposicao(reports::Workbook &book, const std::string &cliente, const StockOutResult &r,
                   const std::string &carimbo);

/// The summary's rows of the stock read, the traffic source and the period warning, from
/// `row` on; returns the next row.
int linhas_origem(reports::Sheet &sh, int row, const StockOutResult &r);

/// The summary's block of the lost sales and the restock headline from `row` on; returns the
/// next row.
int bloco_vendas_perdidas(reports::Sheet &sh, int row, const StockOutResult &r);

} // namespace morvelta::ruptura::detail
