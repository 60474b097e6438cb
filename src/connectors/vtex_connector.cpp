#include "connectors/vtex_connector.h"

#include "common/errors.h"
#include "common/rounding.h"
#include "connectors/detail/rest_common.h"
#include "net/http_client.h"
#include "vtex/client.h"
#include "vtex/host.h"

#include <optional>

namespace morvelta::connectors {

namespace {

// The braces fill VtexAccess by position, so the order of these values must follow its
// declaration; swapped strings would still compile.
vtex::VtexAccess access_of(const VtexConnector &c) {
    return {c.credentials.account, c.credentials.key, c.credentials.token, c.base_url_template};
}

} // namespace

VtexConnector::VtexConnector(VtexCredentials creds, int timeout, std::string tmpl)
    : BaseConnector(timeout), credentials(std::move(creds)),
      base_url_template(tmpl.empty() ? vtex::vtex_base_url_template_for(credentials.account)
                                     : std::move(tmpl)) {}

std::string VtexConnector::store_identity() const {
    return "vtex " + vtex::vtex_base_url(credentials.account, base_url_template);
}

NormalizedOrder vtex_order_to_normalized(const vtex::VtexOrderEntry &e) {
    return {.order_id = e.orderId,
            .created_at = e.creationDate,
            .customer_name = e.clientName,
            .total_items = e.totalItems,
            .total_value = static_cast<std::int64_t>(round_half_even(e.totalValue)),
            .payment_names = e.paymentNames,
            .status = e.status,
            // The list entry's status and last change together: a status can change without a
            // new instant in older answers, and an entry without its instant says nothing.
            .changed_at = e.lastChange.empty() ? std::string() : e.status + " " + e.lastChange};
}

// Prices are taken over as they are, with no division by 100 and no rounding, unlike the order
// totals.
NormalizedStockItem vtex_stock_to_normalized(const vtex::VtexStockRow &r) {
    return {.sku_id = r.sku_id,
            .name = r.nome,
            .reference = r.referencia,
            .ean = r.ean,
            .category = r.categoria,
            .variation = r.variacao,
            .url = r.url,
            .price = r.preco,
            .price_from = r.preco_de,
            .quantity = r.qtd,
            .unlimited = r.unlimited,
            .kit_unverified = r.kit_unverified};
}

asio::awaitable<std::vector<NormalizedOrder>>
VtexConnector::fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) {
    // The client gets the address of m_coverage, so the connector must outlive the awaited read,
    // and two overlapping reads would write to the same object.
    auto entries =
        co_await vtex::vtex_orders(access_of(*this), std::move(date_from), std::move(date_to),
                                   ensure_cb(std::move(cb)), &m_coverage);
    std::vector<NormalizedOrder> out;
    out.reserve(entries.size());
    for (const auto &e : entries)
        out.push_back(vtex_order_to_normalized(e));
    co_return out;
}

asio::awaitable<NormalizedDetails>
VtexConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    co_return co_await vtex::vtex_order_details(access_of(*this), std::move(order_ids),
                                                ensure_cb(std::move(cb)),
                                                &m_coverage.falhas_detalhes);
}

asio::awaitable<std::vector<NormalizedStockItem>> VtexConnector::fetch_stock(ProgressCallback cb) {
    // As with details, a single field of the coverage is exposed, here the one for stock failures.
    auto rows = co_await vtex::vtex_stock(access_of(*this), ensure_cb(std::move(cb)),
                                          &m_coverage.falhas_estoque);
    std::vector<NormalizedStockItem> out;
    out.reserve(rows.size());
    for (const auto &r : rows)
        out.push_back(vtex_stock_to_normalized(r));
    co_return out;
}

asio::awaitable<RealEmails> VtexConnector::fetch_real_emails(std::vector<std::string> user_ids,
                                                             ProgressCallback cb,
                                                             ProgressBand band) const {
    // Drops the failures of the previous look-up before new ones are collected. The member is
    // mutable because this method is const.
    m_failed_email_users.clear();
    co_return co_await vtex::vtex_master_data_emails(access_of(*this), std::move(user_ids),
                                                     ensure_cb(std::move(cb)), band.from, band.to,
                                                     &m_failed_email_users);
}

// Returns a copy, so a caller's list survives the clear at the start of the next look-up.
std::vector<std::string> VtexConnector::failed_email_users() const { return m_failed_email_users; }

// Changes the legacy records in place; nothing is returned.
void VtexConnector::apply_real_emails(LegacyDetails &details, const RealEmails &emails) const {
    vtex::apply_real_emails(details, emails);
}

asio::awaitable<ConnectionTestResult> VtexConnector::test_connection(ProgressCallback) {
    std::optional<detail::ConnectionTest> test;
    std::optional<std::string> bad_account;
    try {
        test = detail::ConnectionTest{
            .platform = "vtex",
            .url = vtex::vtex_base_url(credentials.account, base_url_template) +
                   "/api/catalog_system/pub/products/search/?_from=0&_to=0",
            .headers = vtex::vtex_headers(access_of(*this)),
            .timeout_s = timeout_s,
            .valid = {200, 206},
            .refusals = {{404, "Account (loja) nao encontrada."}},
            .unexpected = "Resposta inesperada da VTEX",
            .timeout_is_network_error = true};
    } catch (const InvalidArgumentError &e) {
        bad_account = e.what(); // an account that is no host name resolves nowhere
    }
    if (bad_account)
        co_return detail::network_failure(*bad_account);
    const std::string account = credentials.account;
    const detail::AccountLabel label = [account](const net::Response &) {
        return std::optional<std::string>(account);
    };
    co_return co_await detail::test_connection_once(std::move(*test), label);
}

} // namespace morvelta::connectors
