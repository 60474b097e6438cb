#pragma once
// The four order report jobs: the orders extraction, the purchases by customer, the product
// sales and the two-period comparison. Each runner reads the store through the client's
// connector on the job's loop (orders, their details and, where the connector looks them up,
// the real e-mails),
// converts to the legacy shapes and returns its results, which the job pattern stores with
// "done". The results stay structs; only the keys the status route passes on become JSON.

#include "common/progress_bands.h"
#include "jobs/job_registry.h"
#include "jobs/job_runner.h"
#include "model/records.h"
#include "reports/order_reports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvelta::jobs {

// ---- Results ------------------------------------------------------------------------------

/// The part every one-period order report keeps: whose store and which days ("YYYY-MM-DD"), the
/// orders read, their details (with the real e-mails where the connector looks them up) and how
/// completely the store was read.
struct PeriodOrders {
    ClientRecord client;
    std::string df, dt;
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    ReadCoverage cobertura;
};

/// POST /api/extract. Passes on `orders`, `stock` and `cobertura`; the details stay for the
/// workbook's UTM columns.
struct ExtractionResults : JobResults, PeriodOrders {
    std::vector<LegacyStockItem> stock; // empty when stock was not asked for
    void add_status_keys(Json &out) const override;
};

/// POST /api/products-by-user. Passes on `orders`, `details` and `cobertura`.
struct ProductsByUserResults : JobResults, PeriodOrders {
    void add_status_keys(Json &out) const override;
};

/// The product-sales figures of a monitor job.
struct ProductFigures {
    std::int64_t total_compras = 0;  // matching line items
    std::int64_t total_usuarios = 0; // distinct buyers
    double rec_capt = 0;             // invoiced value of the orders with a match, reais
};

/// POST /api/monitor-product. Passes on `orders`, `details`, the three figures and
/// `cobertura`.
struct MonitorProductResults : JobResults, PeriodOrders {
    std::vector<std::string> skus, eans; // as sent
    ProductFigures figures;
    void add_status_keys(Json &out) const override;
};

/// One day of a period's daily series.
struct DiaSerie {
    std::string data; // "YYYY-MM-DD"
    std::int64_t pedidos = 0;
    double faturado = 0; // reais, 2 decimals
};

/// POST /api/compare. Passes on `a`, `b` (each {`orders`, `utms`, `cobertura`}), `serie_a` and
/// `serie_b`.
struct ComparisonResults : JobResults {
    reports::ComparisonPeriod a, b;
    ReadCoverage cobertura_a, cobertura_b;
    std::vector<DiaSerie> serie_a, serie_b;
    ClientRecord client;
    std::string dfa, dta, dfb, dtb;
    void add_status_keys(Json &out) const override;
};

void to_json(Json &j, const DiaSerie &d);

// ---- Runners (run by the job pattern on the job's thread) ---------------------------------
//
// Each runner reads the details of orders whose list entry is unchanged since a report last read
// them from the client's kept details (store/detail_store.h) and only the others from the
// platform; `ler_tudo` reads every detail from the platform for this run (and keeps them anew).
// The results are the same either way.

/// Orders, details, real e-mails (where the connector looks them up, on
/// `bands::EXTRACTION_EMAILS`) and, when `stock`, the whole stock.
std::shared_ptr<const ExtractionResults> run_extraction(JobContext &job, const ClientRecord &client,
                                                        const std::string &df,
                                                        const std::string &dt, bool stock,
                                                        bool ler_tudo = false);

/// Orders, details and real e-mails (where looked up, on `bands::PERIOD_EMAILS`).
std::shared_ptr<const ProductsByUserResults>
run_products_by_user(JobContext &job, const ClientRecord &client, const std::string &df,
                     const std::string &dt, bool ler_tudo = false);

/// Orders, details, real e-mails (where looked up, on `bands::PERIOD_EMAILS`) and the
/// product-sales figures of `skus`/`eans`.
std::shared_ptr<const MonitorProductResults>
run_monitor_product(JobContext &job, const ClientRecord &client, const std::string &df,
                    const std::string &dt, const std::vector<std::string> &skus,
                    const std::vector<std::string> &eans, bool ler_tudo = false);

/// Period A then period B on the comparison's slices of `bands` with "[A] "/"[B] " prefixed
/// messages, the real e-mails of both (where looked up: one look-up, `bands::COMPARISON_EMAILS`)
/// and both daily series.
std::shared_ptr<const ComparisonResults>
run_comparison(JobContext &job, const ClientRecord &client, const std::string &dfa,
               const std::string &dta, const std::string &dfb, const std::string &dtb,
               bool ler_tudo = false);

// ---- Pieces the runners are made of -------------------------------------------------------

/// The callback shown to one stage of a job: messages get `prefix`, fractions p become
/// `slice.offset` + p × `slice.scale`; a call without message stays without one (a ping stays a
/// ping).
ProgressCallback _fatia(const ProgressCallback &cb, std::string prefix, ProgressSlice slice);

/// The product-sales figures: line items whose `sku_id` is in the SKU filter or whose `ref` is
/// in the EAN filter (both filters trimmed, lower-cased, empties dropped; items compared
/// lower-cased, not trimmed); buyers by `user_id`, else `email`, else the order id; revenue
/// of the invoiced orders with a match, once per order, rounded to 2 decimals.
ProductFigures _figuras_produto(const std::vector<LegacyOrder> &orders,
                                const LegacyDetails &details, const std::vector<std::string> &skus,
                                const std::vector<std::string> &eans);

/// One entry per calendar day from `first` to `last` (both "YYYY-MM-DD", included) with the
/// orders created that day (by the first ten characters of `creationDate`) and the value of
/// the invoiced ones; empty when `first` is after `last`. Throws InvalidArgumentError for a date
/// that is not a real "YYYY-MM-DD" day.
std::vector<DiaSerie> _serie_diaria(const std::vector<LegacyOrder> &orders,
                                    const std::string &first, const std::string &last);

} // namespace morvelta::jobs
