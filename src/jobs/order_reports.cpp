/*
 * Runs the four order reports over one client's store and turns their results into the keys of the
 * status route. The one-period runners share read_period, which reads orders and details, swaps in
 * real e-mails where the connector can look them up, hands the details over to be kept and fills
 * the common part of the result; the extraction then adds stock and the product monitor its
 * figures. The comparison takes the same steps itself, so that both periods share one e-mail
 * look-up. Real e-mails must be in place before the details are kept, and money is summed in whole
 * cents until the last step.
 */
#include "jobs/order_reports.h"

#include "common/dates.h"
#include "common/errors.h"
#include "common/progress_bands.h"
#include "common/rounding.h"
#include "common/text.h"
#include "connectors/adapter.h"
#include "jobs/detail/orders_and_details.h"
#include "jobs/stages.h"
#include "reports/product_filter.h"

#include <date/date.h>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace morvelta::jobs {

namespace {

using detail::read_orders_and_details;

Json orders_json(const std::vector<LegacyOrder> &orders) {
    // Starting from an explicit array makes an empty list come out as [] and not as null; the same
    // holds for the two helpers below.
    Json out = Json::array();
    for (const auto &o : orders)
        out.push_back(o);
    return out;
}

Json stock_json(const std::vector<LegacyStockItem> &stock) {
    Json out = Json::array();
    for (const auto &s : stock)
        out.push_back(s);
    return out;
}

Json serie_json(const std::vector<DiaSerie> &serie) {
    Json out = Json::array();
    for (const auto &d : serie)
        out.push_back(d);
    return out;
}

Json period_json(const reports::ComparisonPeriod &p, const ReadCoverage &cobertura) {
    return Json{{"orders", orders_json(p.orders)},
                {"utms", details_to_json(p.utms)},
                {"cobertura", cobertura}};
}

/// The distinct users of `details` whose real e-mail look-up failed for good.
std::int64_t failed_emails_of(const LegacyDetails &details,
                              const std::vector<std::string> &failed_users) {
    const std::unordered_set<std::string> failed(failed_users.begin(), failed_users.end());
    // A set, so a user with three orders in the period counts as one failure and not three.
    std::unordered_set<std::string> users;
    for (const auto &[id, d] : details)
        if (failed.count(d.user_id))
            users.insert(d.user_id);
    return static_cast<std::int64_t>(users.size());
}

/// Some platforms' order reads mask the customers' e-mails; their connectors look the real ones
/// up. One look-up for the user ids of the details in `read` (those read from the platform in
/// this report: the kept ones hold their real e-mail already), in map order, then each map is
/// updated in place. Nothing happens for a connector without the look-up.
void replace_real_emails(JobContext &job, const connectors::RealEmailLookup &lookup,
                         const std::vector<LegacyDetails *> &maps,
                         const std::vector<std::string> &read, ProgressBand band) {
    // Order ids, not user ids: they pick which details take part in the look-up. A customer with
    // two fresh orders is put in the list twice, as nothing here removes repeats.
    const std::unordered_set<std::string> fresh(read.begin(), read.end());
    std::vector<std::string> user_ids;
    for (const LegacyDetails *m : maps)
        for (const auto &[id, d] : *m)
            if (fresh.count(id))
                user_ids.push_back(d.user_id);
    auto emails = run_stage(job.loop, lookup.fetch_real_emails(std::move(user_ids), job.cb, band));
    // The one answer is applied to every map, so a customer who bought in both periods of a
    // comparison needs no second look-up.
    for (LegacyDetails *m : maps)
        lookup.apply_real_emails(*m, emails);
}

/// Stages 1-4 of the one-period runners, into the shared part `out`: orders and details with the
/// job's own callback (the unchanged ones from the kept details), then, where the connector has
/// the look-up, the real e-mails on `emails_band`; the details read from the platform are kept
/// with their e-mails.
void read_period(JobContext &job, connectors::BaseConnector &conn, detail::KeptDetails &kept,
                 const ClientRecord &client, const std::string &df, const std::string &dt,
                 ProgressBand emails_band, PeriodOrders &out) {
    detail::OrdersAndDetails r = read_orders_and_details(job, conn, &kept, df, dt, job.cb, job.cb);
    std::vector<std::string> failed;
    if (const auto *lookup = conn.real_email_lookup()) {
        // Must run before keep below: the details are kept as they stand at that moment, and later
        // reports skip the look-up for kept ones.
        replace_real_emails(job, *lookup, {&r.details}, r.read, emails_band);
        failed = lookup->failed_email_users();
        // Counted over all the details of the period, then stored in the coverage before it is
        // copied into the result.
        r.coverage.falhas_emails = failed_emails_of(r.details, failed);
    }
    // Has to come before the assignment below, which moves the details out of r. The failed users
    // go along so that keep knows whose e-mail was not found.
    kept.keep(r.details, r.read, r.marks, failed);
    // Replaces the whole common part in one go; fields that the derived result adds, such as stock
    // or figures, are not touched.
    out = {.client = client,
           .df = df,
           .dt = dt,
           .orders = std::move(r.orders),
           .details = std::move(r.details),
           .cobertura = r.coverage};
}

// Parses a day strictly or throws, so callers never work with an empty date. The value passes
// through std::chrono::sys_days because the parser gives a standard calendar date while the day
// loop and its formatting use the date library.
date::sys_days day_or_throw(const std::string &s) {
    auto d = parse_iso_day(s);
    if (!d)
        throw InvalidArgumentError("Data invalida: '" + s + "' (use AAAA-MM-DD)");
    return date::sys_days{std::chrono::sys_days{*d}};
}

} // namespace

// ---- Results ------------------------------------------------------------------------------

void ExtractionResults::add_status_keys(Json &out) const {
    out["orders"] = orders_json(orders);
    out["stock"] = stock_json(stock);
    out["cobertura"] = cobertura;
}

void ProductsByUserResults::add_status_keys(Json &out) const {
    out["orders"] = orders_json(orders);
    out["details"] = details_to_json(details);
    out["cobertura"] = cobertura;
}

void MonitorProductResults::add_status_keys(Json &out) const {
    out["orders"] = orders_json(orders);
    out["details"] = details_to_json(details);
    out["total_compras"] = figures.total_compras;
    out["total_usuarios"] = figures.total_usuarios;
    out["rec_capt"] = figures.rec_capt;
    out["cobertura"] = cobertura;
}

void ComparisonResults::add_status_keys(Json &out) const {
    out["a"] = period_json(a, cobertura_a);
    out["b"] = period_json(b, cobertura_b);
    out["serie_a"] = serie_json(serie_a);
    out["serie_b"] = serie_json(serie_b);
}

// The JSON library finds this by name and argument type when serie_json appends a DiaSerie, so it
// must stay in the namespace of that struct with this signature.
void to_json(Json &j, const DiaSerie &d) {
    j = Json{{"data", d.data}, {"pedidos", d.pedidos}, {"faturado", d.faturado}};
}

// ---- Pieces -------------------------------------------------------------------------------

ProgressCallback _fatia(const ProgressCallback &cb, std::string prefix, ProgressSlice slice) {
    // The callback and the slice are captured by value, so the returned function stays valid after
    // the arguments are gone. With an offset of 0.1 and a scale of 0.4, a stage's 0.5 is shown as
    // 0.3, and prefix "[A] " turns "Lendo" into "[A] Lendo".
    return [cb, prefix = std::move(prefix), slice](std::optional<std::string> msg,
                                                   std::optional<double> pct) {
        std::optional<std::string> shown;
        if (msg)
            shown = prefix + *msg;
        std::optional<double> frac;
        if (pct)
            frac = slice.at(*pct);
        cb(std::move(shown), frac);
    };
}

// Walks the orders once and joins each to its detail by order id. Example: one user has an
// invoiced order of 5000 cents with two matching items and a cancelled one of 3000 cents with one
// match; the result is 3 purchases, 1 buyer and 50.00 in revenue.
ProductFigures _figuras_produto(const std::vector<LegacyOrder> &orders,
                                const LegacyDetails &details, const std::vector<std::string> &skus,
                                const std::vector<std::string> &eans) {
    const reports::ProductFilter filtro(skus, eans);
    ProductFigures out;
    std::unordered_set<std::string> buyers;
    std::int64_t cents = 0;
    for (const LegacyOrder &o : orders) {
        // An order without a detail has no items to compare, so it adds nothing to any of the
        // three figures.
        const LegacyDetail *d = details.find(o.orderId);
        if (d == nullptr)
            continue;
        // Counts line items, not units: the quantity of an item is not looked at, and an item that
        // fits both filters still counts once.
        std::int64_t matches = 0;
        for (const LegacyItem &it : d->items)
            if (filtro.matches(it))
                ++matches;
        if (matches == 0)
            continue;
        out.total_compras += matches;
        // The order id is the last resort, so each matching order with neither user id nor e-mail
        // counts as a buyer of its own.
        buyers.insert(!d->user_id.empty() ? d->user_id : !d->email.empty() ? d->email : o.orderId);
        // Adds the value of the whole order, including its items that do not match, and only once
        // however many items did.
        if (o.status == "invoiced")
            cents += o.totalValue;
    }
    out.total_usuarios = static_cast<std::int64_t>(buyers.size());
    // Summing whole cents keeps the sum exact; the value in reais has two decimals already.
    out.rec_capt = from_cents(cents);
    return out;
}

std::vector<DiaSerie> _serie_diaria(const std::vector<LegacyOrder> &orders,
                                    const std::string &first, const std::string &last) {
    // Both bounds are parsed before any counting, so a bad date throws even when there are no
    // orders.
    const date::sys_days from{day_or_throw(first)};
    const date::sys_days to{day_or_throw(last)};
    struct Day {
        std::int64_t pedidos = 0;
        std::int64_t cents = 0;
    };
    std::map<std::string, Day> by_day;
    for (const LegacyOrder &o : orders) {
        if (o.creationDate.empty())
            continue;
        // The day is cut from the text as it stands, with no time zone conversion. Indexing
        // creates a zeroed entry on first use; orders outside the range are counted here too but
        // are not picked up by the loop below.
        Day &d = by_day[o.creationDate.substr(0, 10)];
        ++d.pedidos;
        if (o.status == "invoiced")
            d.cents += o.totalValue;
    }
    std::vector<DiaSerie> out;
    // Steps over real calendar days and includes both ends: from 28 February to 1 March of a leap
    // year gives three entries. Days without orders still get an entry with zeros, so the series
    // has no gaps.
    for (date::sys_days day = from; day <= to; day += date::days{1}) {
        // The format must match the first ten characters of creationDate, zero padding included,
        // or the look-up would find nothing.
        std::string key = date::format("%F", day);
        auto it = by_day.find(key);
        DiaSerie e{std::move(key), 0, 0.0};
        if (it != by_day.end()) {
            e.pedidos = it->second.pedidos;
            e.faturado = from_cents(it->second.cents);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// ---- Runners ------------------------------------------------------------------------------

std::shared_ptr<const ExtractionResults> run_extraction(JobContext &job, const ClientRecord &client,
                                                        const std::string &df,
                                                        const std::string &dt, bool stock,
                                                        bool ler_tudo) {
    auto conn = connectors::get_connector(client);
    // Built over the connector, so conn is declared first and is destroyed after it.
    detail::KeptDetails kept(client, *conn, ler_tudo);
    auto r = std::make_shared<ExtractionResults>();
    read_period(job, *conn, kept, client, df, dt, bands::EXTRACTION_EMAILS, *r);
    if (stock) {
        r->stock = connectors::stock_to_legacy(run_stage(job.loop, conn->fetch_stock(job.cb)));
        // read_period filled the coverage before the stock was read, so this count is fetched
        // again afterwards. Only this field is copied, which leaves the e-mail failures already
        // set there intact.
        r->cobertura.falhas_estoque = conn->coverage().falhas_estoque;
    }
    return r;
}

std::shared_ptr<const ProductsByUserResults>
run_products_by_user(JobContext &job, const ClientRecord &client, const std::string &df,
                     const std::string &dt, bool ler_tudo) {
    auto conn = connectors::get_connector(client);
    detail::KeptDetails kept(client, *conn, ler_tudo);
    auto r = std::make_shared<ProductsByUserResults>();
    read_period(job, *conn, kept, client, df, dt, bands::PERIOD_EMAILS, *r);
    return r;
}

std::shared_ptr<const MonitorProductResults>
run_monitor_product(JobContext &job, const ClientRecord &client, const std::string &df,
                    const std::string &dt, const std::vector<std::string> &skus,
                    const std::vector<std::string> &eans, bool ler_tudo) {
    auto conn = connectors::get_connector(client);
    detail::KeptDetails kept(client, *conn, ler_tudo);
    auto r = std::make_shared<MonitorProductResults>();
    read_period(job, *conn, kept, client, df, dt, bands::PERIOD_EMAILS, *r);
    // Runs on the orders and details that read_period stored, after the e-mail step, so a buyer
    // without a user id is told apart by the real e-mail where there is one.
    r->figures = _figuras_produto(r->orders, r->details, skus, eans);
    r->skus = skus;
    r->eans = eans;
    return r;
}

std::shared_ptr<const ComparisonResults> run_comparison(JobContext &job, const ClientRecord &client,
                                                        const std::string &dfa,
                                                        const std::string &dta,
                                                        const std::string &dfb,
                                                        const std::string &dtb, bool ler_tudo) {
    auto conn = connectors::get_connector(client);
    detail::KeptDetails kept(client, *conn, ler_tudo);
    auto r = std::make_shared<ComparisonResults>();
    // The ids read from the platform stay apart per period because each period is kept separately;
    // the marks are pooled in one map.
    std::vector<std::string> read_a, read_b;
    std::unordered_map<std::string, std::string> marks;

    // One period's orders and details, each stage on its own slice of the bar.
    auto period = [&](const std::string &prefix, const std::string &df, const std::string &dt,
                      ProgressSlice orders_slice, ProgressSlice details_slice,
                      ReadCoverage &coverage, std::vector<std::string> &read_ids) {
        auto got =
            read_orders_and_details(job, *conn, &kept, df, dt, _fatia(job.cb, prefix, orders_slice),
                                    _fatia(job.cb, prefix, details_slice));
        coverage = got.coverage;
        read_ids = std::move(got.read);
        // merge moves over only the ids not present yet, so for an order found in both periods the
        // mark from period A stays.
        marks.merge(got.marks);
        return reports::ComparisonPeriod{std::move(got.orders), std::move(got.details)};
    };

    job.cb(std::string("Periodo A..."), bands::COMPARISON_A_START);
    r->a = period("[A] ", dfa, dta, bands::COMPARISON_A_ORDERS, bands::COMPARISON_A_DETAILS,
                  r->cobertura_a, read_a);
    job.cb(std::string("Periodo B..."), bands::COMPARISON_B_START);
    r->b = period("[B] ", dfb, dtb, bands::COMPARISON_B_ORDERS, bands::COMPARISON_B_DETAILS,
                  r->cobertura_b, read_b);
    // Joined into one list for the single look-up. An order that lies in both periods appears
    // twice here, which does no harm as replace_real_emails puts the ids in a set.
    std::vector<std::string> read_both = read_a;
    read_both.insert(read_both.end(), read_b.begin(), read_b.end());
    std::vector<std::string> failed;
    if (const auto *lookup = conn->real_email_lookup()) {
        job.cb(std::string("Buscando emails reais..."), bands::COMPARISON_EMAILS_START);
        replace_real_emails(job, *lookup, {&r->a.utms, &r->b.utms}, read_both,
                            bands::COMPARISON_EMAILS);
        failed = lookup->failed_email_users();
        // Each period counts its own failed users, so one who bought in both is counted in both
        // and the two numbers must not be added up as distinct people.
        r->cobertura_a.falhas_emails = failed_emails_of(r->a.utms, failed);
        r->cobertura_b.falhas_emails = failed_emails_of(r->b.utms, failed);
    }
    // Keeping waits until both periods have been read and their e-mails replaced; each call gets
    // the ids of its own period with the common marks and failures.
    kept.keep(r->a.utms, read_a, marks, failed);
    kept.keep(r->b.utms, read_b, marks, failed);
    r->serie_a = _serie_diaria(r->a.orders, dfa, dta);
    r->serie_b = _serie_diaria(r->b.orders, dfb, dtb);
    r->client = client;
    r->dfa = dfa;
    r->dta = dta;
    r->dfb = dfb;
    r->dtb = dtb;
    return r;
}

} // namespace morvelta::jobs
