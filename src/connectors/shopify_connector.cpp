#include "connectors/shopify_connector.h"

#include "common/rounding.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <asio/this_coro.hpp>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace morvelta::connectors {

namespace {

const std::map<std::string, std::string, std::less<>> _CANCEL_REASON_LABELS = {
    {"customer", "Cancelado pelo cliente"},
    {"fraud", "Suspeita de fraude"},
    {"inventory", "Falta de estoque"},
    {"declined", "Pagamento recusado"},
    {"other", "Outro motivo"}};

// The list under `key` of an answer; empty when the answer holds none.
const Json &list_of(const Json &body, std::string_view key) {
    static const Json empty = Json::array();
    const Json &v = json_get(body, key);
    return v.is_array() ? v : empty;
}

// Built outside the coroutines: GCC 12 cannot brace-initialise the set inside a coroutine frame.
std::set<int> ok_200() { return std::set<int>{200}; }

net::ClientOptions pool_options() { return {.max_connections = 10, .max_in_flight = 1}; }

std::string trim(std::string s) {
    const auto not_blank = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_blank));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_blank).base(), s.end());
    return s;
}

bool has_scheme(std::string_view s) { return s.find("://") != std::string_view::npos; }

std::string join_ids(const std::vector<std::string> &ids) {
    std::string out;
    for (const auto &id : ids)
        out += (out.empty() ? "" : ",") + net::url_escape(id);
    return out;
}

std::string _customer_name(const Json &order) {
    const Json &c = json_get(order, "customer");
    return trim(json_text(json_get(c, "first_name")) + " " + json_text(json_get(c, "last_name")));
}

bool cancelled(const Json &order) { return json_truthy(json_get(order, "cancelled_at")); }

std::string _normalize_status(const Json &order) {
    if (cancelled(order))
        return "canceled";
    const std::string fin = json_text(json_get(order, "financial_status"));
    const std::string ful = json_text(json_get(order, "fulfillment_status"));
    if (fin == "paid" && ful == "fulfilled")
        return "invoiced";
    if (fin == "paid")
        return "payment-approved";
    if (fin == "pending")
        return "payment-pending";
    return "handling";
}

NormalizedOrder _normalize_order(const Json &o) {
    std::int64_t units = 0;
    for (const auto &li : list_of(o, "line_items"))
        units += json_whole(json_get(li, "quantity"));
    std::string payments;
    const Json &gateways = json_get(o, "payment_gateway_names");
    if (gateways.is_array())
        for (const auto &g : gateways)
            payments += (payments.empty() ? "" : ", ") + json_text(g);
    return {.order_id = json_text(json_get(o, "id")),
            .created_at = json_text(json_get(o, "created_at")),
            .customer_name = _customer_name(o),
            .total_items = units,
            .total_value = json_number(json_get(o, "total_price")),
            .payment_names = payments,
            .status = _normalize_status(o)};
}

// `a`, else `b`: the first of the two that is set, as text.
std::string first_set(const Json &a, const Json &b) {
    return json_truthy(a) ? json_text(a) : json_truthy(b) ? json_text(b) : std::string();
}

NormalizedOrderItem _normalize_item(const Json &li) {
    return {.name = first_set(json_get(li, "name"), json_get(li, "title")),
            .ref = first_set(json_get(li, "sku"), nullptr),
            .sku_id = json_id_text(json_get(li, "variant_id")),
            .product_id = json_id_text(json_get(li, "product_id")),
            .quantity = json_whole(json_get(li, "quantity")),
            .unit_price = json_number(json_get(li, "price")),
            .variation = first_set(json_get(li, "variant_title"), nullptr)};
}

NormalizedOrderDetail _normalize_detail(const Json &o) {
    const std::string fin = json_text(json_get(o, "financial_status"));
    const std::string reason = json_text(json_get(o, "cancel_reason"));
    const bool lost = cancelled(o);
    const bool fraud = reason == "fraud";
    NormalizedOrderDetail d;
    d.customer_id = json_id_text(json_get(json_get(o, "customer"), "id"));
    d.email = first_set(json_get(o, "email"), json_get(o, "contact_email"));
    if (d.email.empty())
        d.email = first_set(json_get(json_get(o, "customer"), "email"), nullptr);
    d.customer_name = _customer_name(o);
    d.payment_authorized = fin != "" && fin != "pending" && fin != "voided";
    d.payment_captured = fin == "paid" || fin == "partially_paid" || fin == "partially_refunded" ||
                         fin == "refunded";
    for (const auto &li : list_of(o, "line_items"))
        d.items.push_back(_normalize_item(li));
    if (lost) {
        auto it = _CANCEL_REASON_LABELS.find(reason);
        d.loss_reason = it != _CANCEL_REASON_LABELS.end() ? it->second : "Pedido cancelado";
    }
    d.is_lost = lost;
    d.is_fraud = fraud;
    d.fraud_type = fraud ? "Pedido cancelado por suspeita de fraude" : "";
    d.fraud_signals_count = fraud ? 1 : 0;
    return d;
}

struct Variant {
    NormalizedStockItem item;
    std::string inventory_item_id;
    bool tracked = false;
};

std::vector<Variant> _extract_variants(const Json &product) {
    std::vector<Variant> out;
    const Json &variants = list_of(product, "variants");
    const std::string handle = first_set(json_get(product, "handle"), nullptr);
    for (const auto &v : variants) {
        Variant x;
        x.item = {.sku_id = json_text(json_get(v, "id")),
                  .name = json_text(json_get(product, "title")),
                  .reference = first_set(json_get(v, "sku"), nullptr),
                  .category = first_set(json_get(product, "product_type"), nullptr),
                  .variation = first_set(json_get(v, "title"), nullptr),
                  .url = handle.empty() ? "" : "/products/" + handle,
                  .price = round_decimal(json_number(json_get(v, "price")), 2),
                  .price_from = round_decimal(json_number(json_get(v, "compare_at_price")), 2)};
        x.inventory_item_id = json_id_text(json_get(v, "inventory_item_id"));
        x.tracked = !json_get(v, "inventory_management").is_null();
        out.push_back(std::move(x));
    }
    return out;
}

} // namespace

std::optional<std::string> _parse_link_header(std::string_view link) {
    std::size_t start = 0;
    while (start <= link.size()) {
        const std::size_t comma = link.find(',', start);
        const std::string_view part = link.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (part.find("rel=\"next\"") != std::string_view::npos) {
            std::string url = trim(std::string(part.substr(0, part.find(';'))));
            while (!url.empty() && (url.front() == '<' || url.front() == '>'))
                url.erase(0, 1);
            while (!url.empty() && (url.back() == '<' || url.back() == '>'))
                url.pop_back();
            return url;
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return std::nullopt;
}

ShopifyConnector::ShopifyConnector(ShopifyCredentials credentials, int timeout_s,
                                   std::string api_version)
    : BaseConnector(timeout_s), credentials(std::move(credentials)),
      api_version(std::move(api_version)) {}

std::string ShopifyConnector::api_root() const {
    std::string host = trim(credentials.shop_domain);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return (has_scheme(host) ? host : "https://" + host) + "/admin/api/" + api_version;
}

namespace {

net::HeaderList shopify_headers(const ShopifyCredentials &c) {
    return {{"X-Shopify-Access-Token", c.access_token}, {"Accept", "application/json"}};
}

// One read: the body and the address of the next page.
asio::awaitable<std::pair<Json, std::optional<std::string>>>
_get_page(net::HttpClient &client, std::string url, const net::HeaderList &headers, int timeout_s,
          const ProgressCallback &cb, std::string label) {
    auto res = co_await net::get_json_retry(client, std::move(url), headers, timeout_s, cb,
                                            std::move(label), ok_200());
    std::optional<std::string> next;
    if (auto link = res.second.get_joined("Link"))
        next = _parse_link_header(*link);
    co_return std::pair{std::move(res.first), std::move(next)};
}

} // namespace

asio::awaitable<std::vector<NormalizedOrder>>
ShopifyConnector::fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    const auto headers = shopify_headers(credentials);
    std::optional<std::string> url =
        api_root() +
        "/orders.json?status=any&limit=250&created_at_min=" + net::url_escape(date_from) +
        "T00:00:00-00:00&created_at_max=" + net::url_escape(date_to) + "T23:59:59-00:00";
    std::vector<Json> raw;
    while (url) {
        auto pg = co_await _get_page(client, *url, headers, timeout_s, cb, "pedidos");
        for (const auto &o : list_of(pg.first, "orders")) {
            _orders_cache.insert_or_assign(json_text(json_get(o, "id")), o);
            raw.push_back(o);
        }
        cb(std::to_string(raw.size()) + " pedidos extraidos...", std::nullopt);
        url = std::move(pg.second);
    }
    std::vector<NormalizedOrder> out;
    out.reserve(raw.size());
    for (const auto &o : raw)
        out.push_back(_normalize_order(o));
    co_return out;
}

asio::awaitable<NormalizedDetails>
ShopifyConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    std::vector<std::string> missing;
    for (const auto &id : order_ids)
        if (!_orders_cache.count(id) &&
            std::find(missing.begin(), missing.end(), id) == missing.end())
            missing.push_back(id);
    if (!missing.empty()) {
        net::HttpClient client(co_await asio::this_coro::executor, pool_options());
        const auto headers = shopify_headers(credentials);
        for (std::size_t i = 0; i < missing.size(); i += ORDER_IDS_CHUNK_SIZE) {
            const std::vector<std::string> chunk(
                missing.begin() + static_cast<std::ptrdiff_t>(i),
                missing.begin() + static_cast<std::ptrdiff_t>(
                                      std::min(missing.size(), i + ORDER_IDS_CHUNK_SIZE)));
            const std::string url =
                api_root() + "/orders.json?status=any&limit=" + std::to_string(chunk.size()) +
                "&ids=" + join_ids(chunk);
            auto pg =
                co_await _get_page(client, url, headers, timeout_s, cb, "detalhes de pedidos");
            for (const auto &o : list_of(pg.first, "orders"))
                _orders_cache.insert_or_assign(json_text(json_get(o, "id")), o);
            cb("Detalhes: " + std::to_string(i + chunk.size()) + "/" +
                   std::to_string(missing.size()) + " pedidos...",
               std::nullopt);
        }
    }
    NormalizedDetails out;
    for (const auto &id : order_ids)
        if (auto it = _orders_cache.find(id); it != _orders_cache.end())
            out.insert_or_assign(id, _normalize_detail(it->second));
    co_return out;
}

asio::awaitable<std::vector<NormalizedStockItem>>
ShopifyConnector::fetch_stock(ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    const auto headers = shopify_headers(credentials);
    cb("Buscando catalogo...", std::nullopt);
    std::vector<Variant> variants;
    std::size_t products = 0;
    std::optional<std::string> url =
        api_root() + "/products.json?limit=" + std::to_string(PRODUCTS_PAGE_LIMIT);
    while (url) {
        auto pg = co_await _get_page(client, *url, headers, timeout_s, cb, "catalogo");
        for (const auto &p : list_of(pg.first, "products")) {
            ++products;
            for (auto &v : _extract_variants(p))
                variants.push_back(std::move(v));
        }
        cb(std::to_string(products) + " produtos | " + std::to_string(variants.size()) + " SKUs...",
           std::nullopt);
        url = std::move(pg.second);
    }

    // _fetch_inventory_levels: available units per inventory item, summed over locations.
    cb(std::to_string(variants.size()) + " SKUs | Buscando estoque...", std::nullopt);
    std::vector<std::string> ids;
    for (const auto &v : variants)
        if (!v.inventory_item_id.empty())
            ids.push_back(v.inventory_item_id);
    std::unordered_map<std::string, std::int64_t> totals;
    for (std::size_t i = 0; i < ids.size(); i += INVENTORY_ITEMS_BATCH_SIZE) {
        const std::vector<std::string> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(i),
            ids.begin() +
                static_cast<std::ptrdiff_t>(std::min(ids.size(), i + INVENTORY_ITEMS_BATCH_SIZE)));
        std::optional<std::string> page =
            api_root() + "/inventory_levels.json?limit=250&inventory_item_ids=" + join_ids(chunk);
        while (page) {
            auto pg = co_await _get_page(client, *page, headers, timeout_s, cb, "estoque");
            for (const auto &level : list_of(pg.first, "inventory_levels")) {
                const Json &avail = json_get(level, "available");
                totals[json_text(json_get(level, "inventory_item_id"))] +=
                    avail.is_number_integer() ? avail.get<std::int64_t>() : 0;
            }
            page = std::move(pg.second);
        }
        cb("Estoque: " + std::to_string(i + chunk.size()) + "/" + std::to_string(ids.size()) +
               " SKUs...",
           std::nullopt);
    }

    std::vector<NormalizedStockItem> out;
    for (auto &v : variants) {
        if (!(v.item.price > 0))
            continue;
        if (v.tracked) {
            auto it = totals.find(v.inventory_item_id);
            v.item.quantity = v.inventory_item_id.empty() || it == totals.end() ? 0 : it->second;
            v.item.unlimited = false;
        } else {
            v.item.quantity = UNLIMITED_QTY;
            v.item.unlimited = true;
        }
        out.push_back(std::move(v.item));
    }
    co_return out;
}

asio::awaitable<ConnectionTestResult> ShopifyConnector::test_connection(ProgressCallback) {
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    net::Response r;
    try {
        r = co_await client.get(api_root() + "/shop.json", shopify_headers(credentials), timeout_s);
    } catch (const net::HttpTransportError &e) {
        co_return ConnectionTestResult{
            .ok = false,
            .message = std::string("Erro de rede ao validar credenciais: ") + e.what()};
    }
    switch (r.status) {
    case 200: {
        Json body;
        try {
            body = net::parse_json_body(r.body);
        } catch (const Json::parse_error &) {
            // the credentials worked; only the shop's name is unknown
        }
        const Json &name = json_get(json_get(body, "shop"), "name");
        co_return ConnectionTestResult{
            .ok = true,
            .message = "Credenciais validas.",
            .account_label = name.is_null() ? std::nullopt : std::optional(json_text(name))};
    }
    case 401:
        co_return ConnectionTestResult{.ok = false, .message = "Access token invalido."};
    case 404:
        co_return ConnectionTestResult{.ok = false,
                                       .message = "Loja (shop_domain) nao encontrada."};
    default:
        co_return ConnectionTestResult{.ok = false,
                                       .message = "Resposta inesperada do Shopify (HTTP " +
                                                  std::to_string(r.status) + ")."};
    }
}

} // namespace morvelta::connectors
