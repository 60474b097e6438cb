#include "connectors/vtex_connector.h"

#include "common/errors.h"
#include "common/rounding.h"
#include "net/http_client.h"
#include "vtex/client.h"
#include "vtex/host.h"

#include <asio/this_coro.hpp>

namespace morvelta::connectors {

namespace {

vtex::VtexAccess access_of(const VtexConnector &c) {
    return {c.credentials.account, c.credentials.key, c.credentials.token, c.base_url_template};
}

} // namespace

VtexConnector::VtexConnector(VtexCredentials creds, int timeout, std::string tmpl)
    : BaseConnector(timeout), credentials(std::move(creds)),
      base_url_template(tmpl.empty() ? vtex::vtex_base_url_template_for(credentials.account)
                                     : tmpl) {}

NormalizedOrder vtex_order_to_normalized(const vtex::VtexOrderEntry &e) {
    return {.order_id = e.orderId,
            .created_at = e.creationDate,
            .customer_name = e.clientName,
            .total_items = e.totalItems,
            .total_value = round_decimal(e.totalValue / 100.0, 2),
            .payment_names = e.paymentNames,
            .status = e.status};
}

NormalizedOrderDetail vtex_detail_to_normalized(const LegacyDetail &d) {
    NormalizedOrderDetail n{.utm_source = d.s,
                            .utm_medium = d.m,
                            .utm_campaign = d.c,
                            .customer_id = d.user_id,
                            .email = d.email,
                            .customer_name = d.nome_cliente,
                            .payment_authorized = d.aprovado,
                            .payment_captured = d.capturado,
                            .loss_reason = d.motivo_perda,
                            .is_lost = d.perdido,
                            .is_fraud = d.is_fraude,
                            .fraud_type = d.fraude_tipo,
                            .antifraud_status = d.af_status,
                            .antifraud_score = d.af_score,
                            .antifraud_provider = d.af_provider,
                            .fraud_signals_count = d.sinais_count};
    n.items.reserve(d.items.size());
    for (const auto &i : d.items)
        n.items.push_back({.name = i.nome,
                           .ref = i.ref,
                           .sku_id = i.sku_id,
                           .product_id = i.product_id,
                           .quantity = i.qtd,
                           .unit_price = i.preco_unit,
                           .variation = i.variacao});
    return n;
}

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
    auto entries = co_await vtex::vtex_orders(access_of(*this), std::move(date_from),
                                              std::move(date_to), ensure_cb(std::move(cb)));
    std::vector<NormalizedOrder> out;
    out.reserve(entries.size());
    for (const auto &e : entries)
        out.push_back(vtex_order_to_normalized(e));
    co_return out;
}

asio::awaitable<NormalizedDetails>
VtexConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    auto details = co_await vtex::vtex_order_details(access_of(*this), std::move(order_ids),
                                                     ensure_cb(std::move(cb)));
    NormalizedDetails out;
    out.reserve(details.size());
    for (const auto &[id, d] : details)
        out.insert_or_assign(id, vtex_detail_to_normalized(d));
    co_return out;
}

asio::awaitable<std::vector<NormalizedStockItem>> VtexConnector::fetch_stock(ProgressCallback cb) {
    auto rows = co_await vtex::vtex_stock(access_of(*this), ensure_cb(std::move(cb)));
    std::vector<NormalizedStockItem> out;
    out.reserve(rows.size());
    for (const auto &r : rows)
        out.push_back(vtex_stock_to_normalized(r));
    co_return out;
}

namespace {

// Plain builders, not braced temporaries in the coroutine body (GCC 12 miscopies those).
net::ClientOptions single_connection() {
    net::ClientOptions o;
    o.max_connections = 1;
    return o;
}

ConnectionTestResult test_result(bool ok, std::string message, std::optional<std::string> label) {
    ConnectionTestResult r;
    r.ok = ok;
    r.message = std::move(message);
    r.account_label = std::move(label);
    return r;
}

ConnectionTestResult result_of_status(int status, const std::string &account) {
    switch (status) {
    case 200:
    case 206:
        return test_result(true, "Credenciais validas.", account);
    case 401:
    case 403:
        return test_result(false, "Key/Token invalidos ou sem permissao.", std::nullopt);
    case 404:
        return test_result(false, "Account (loja) nao encontrada.", std::nullopt);
    default:
        return test_result(false,
                           "Resposta inesperada da VTEX (HTTP " + std::to_string(status) + ").",
                           std::nullopt);
    }
}

ConnectionTestResult network_failure(const std::exception &e) {
    return test_result(false, std::string("Erro de rede ao validar credenciais: ") + e.what(),
                       std::nullopt);
}

} // namespace

asio::awaitable<ConnectionTestResult> VtexConnector::test_connection(ProgressCallback) {
    std::optional<ConnectionTestResult> res;
    try {
        const std::string url = vtex::vtex_base_url(credentials.account, base_url_template) +
                                "/api/catalog_system/pub/products/search/?_from=0&_to=0";
        net::HttpClient client(co_await asio::this_coro::executor, single_connection());
        auto r = co_await client.get(url, vtex::vtex_headers(access_of(*this)), timeout_s);
        res = result_of_status(r.status, credentials.account);
    } catch (const net::HttpError &e) {
        res = network_failure(e); // time-outs included
    } catch (const InvalidArgument &e) {
        res = network_failure(e); // an account that is no host name resolves nowhere
    }
    co_return std::move(*res);
}

} // namespace morvelta::connectors
