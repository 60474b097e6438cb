#pragma once
// The stock-out workbook and the two input templates, built in memory and returned as the
// bytes of an .xlsx.

#include "model/stock_out.h"
#include "reports/style.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::ruptura {

/// The stock-out workbook of `resultado` for the client `cliente`; `limite` is the low-stock
/// limit the analysis ran with, `plataforma` the platform's label ("Loja" when unknown).
std::string montar_excel_ruptura(const std::string &cliente, const StockOutResult &resultado,
                                 std::int64_t limite, const std::string &plataforma);

/// As above, with the generation stamp (the machine's local time) read once from `relogio`.
std::string montar_excel_ruptura(const std::string &cliente, const StockOutResult &resultado,
                                 std::int64_t limite, const std::string &plataforma,
                                 const reports::Clock &relogio);

/// The Search Console input template ("Instrucoes" and "Modelo").
std::string montar_modelo_search_console();

/// The Analytics input template ("Instrucoes" and "Modelo").
std::string montar_modelo_analytics();

/// Adds the sheet "Instrucoes" to `book`: the title, one row per step and, when given, the
/// note two rows below the last step.
void _aba_instrucoes(reports::Workbook &book, const std::string &titulo,
                     const std::vector<std::string> &passos,
                     const std::optional<std::string> &nota);

} // namespace morvelta::ruptura
