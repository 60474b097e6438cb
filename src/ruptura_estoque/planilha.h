#pragma once
// The stock-out workbook and the two input templates, built in memory and returned as the
// bytes of an .xlsx.

#include "model/stock_out.h"

#include <cstdint>
#include <string>

namespace morvelta::ruptura {

/// The stock-out workbook of `resultado` for the client `cliente`; `limite` is the low-stock
/// limit the analysis ran with, `plataforma` the platform's label ("Loja" when unknown).
std::string montar_excel_ruptura(const std::string &cliente, const StockOutResult &resultado,
                                 std::int64_t limite, const std::string &plataforma);

/// The Search Console input template ("Instrucoes" and "Modelo").
std::string montar_modelo_search_console();

/// The Analytics input template ("Instrucoes" and "Modelo").
std::string montar_modelo_analytics();

} // namespace morvelta::ruptura
