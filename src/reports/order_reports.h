#pragma once
// The four workbooks built from a store's orders: the orders workbook, the product sales
// ("Monitor") workbook, the two-period comparison and the purchases by customer. Each builds
// the whole file in memory from what the job stored and returns its bytes (an .xlsx of type
// `XLSX_MIME`), ready to be sent as a download.
//
// The builders trust their input. A period date that is not "YYYY-MM-DD" throws
// `InvalidArgumentError`; a failure of the workbook writer throws `WorkbookError`. Nothing is left
// on disk either way.

#include "model/records.h"
#include "reports/style.h"

#include <string>
#include <vector>

namespace morvelta::reports {

/// The orders workbook (four sheets: orders, "Pedidos Perdidos", "Fraudes e Suspeitas",
/// "Estoque Completo"). `utms` is the details map; `stock` is empty when the job ran without
/// stock; `date_from`/`date_to` are "YYYY-MM-DD"; an empty `platform_label` reads "Loja".
std::string build_excel(const std::string &client_name, const std::vector<LegacyOrder> &orders,
                        const LegacyDetails &utms, const std::vector<LegacyStockItem> &stock,
                        const std::string &date_from, const std::string &date_to,
                        const std::string &platform_label = "Loja", const Clock &clock = {});

/// The product sales workbook ("Compras do Produto", "Recompra do Produto") for the order
/// lines whose SKU id is in `skus` or whose reference is in `eans` (trimmed, lower-cased).
std::string
build_monitor_product_excel(const std::string &client_name, const std::vector<LegacyOrder> &orders,
                            const LegacyDetails &details, const std::vector<std::string> &skus,
                            const std::vector<std::string> &eans, const std::string &date_from,
                            const std::string &date_to, const Clock &clock = {});

/// One period of the comparison: its orders and their details map.
struct ComparisonPeriod {
    std::vector<LegacyOrder> orders;
    LegacyDetails utms;
};

/// The comparison workbook (one sheet, "Comparativo") of period `a` (the base) against `b`.
/// `label_a`/`label_b` are display texts such as "01/02 a 28/02/2025".
std::string build_comparison_excel(const std::string &client_name, const ComparisonPeriod &a,
                                   const ComparisonPeriod &b, const std::string &label_a,
                                   const std::string &label_b, const Clock &clock = {});

/// The purchases-by-customer workbook (five sheets: "Resumo por Usuario", "Produtos por
/// Usuario", "Brindes e Recompra", "Pedidos Perdidos", "Fraudes e Suspeitas").
std::string build_products_by_user_excel(const std::string &client_name,
                                         const std::vector<LegacyOrder> &orders,
                                         const LegacyDetails &details, const std::string &date_from,
                                         const std::string &date_to, const Clock &clock = {});

} // namespace morvelta::reports
