#pragma once
// The summary workbook of a batch report: one row per client with the figures of its report
// (orders, invoiced revenue, lost orders, fraud, stock-outs where the stock was read, what the
// reads covered) or the error that stopped it, and the totals.

#include "model/records.h"
#include "reports/style.h"

#include <string>
#include <vector>

namespace morvelta::reports {

/// One client of the batch. A client whose report failed has `erro` and no lists; `stock` is
/// null where the stock was not read (the report kind does not read it, or it was not asked).
struct LinhaResumoLote {
    std::string cliente;
    std::string plataforma; // the platform's label
    std::string erro;       // empty when the report was made
    const std::vector<LegacyOrder> *orders = nullptr;
    const LegacyDetails *details = nullptr;
    const std::vector<LegacyStockItem> *stock = nullptr;
    ReadCoverage cobertura;
};

/// "Resumo_do_Lote.xlsx": title "Resumo do Lote", one sheet "Resumo" with a row per client of
/// `linhas` (in their order) and a total row of the clients whose report was made. `relatorio`
/// names the report kind and `periodo` the period(s), both for the title; `nota` (when not
/// empty) is added to the legend. Throws WorkbookError.
std::string build_resumo_lote_excel(const std::string &relatorio, const std::string &periodo,
                                    const std::vector<LinhaResumoLote> &linhas,
                                    const std::string &nota = {}, const Clock &clock = {});

} // namespace morvelta::reports
