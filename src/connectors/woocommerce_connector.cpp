#include "connectors/woocommerce_connector.h"

#include "common/errors.h"
#include "common/rounding.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sodium.h>
#include <utility>

namespace morvelta::connectors {

namespace {

const std::map<std::string, std::string, std::less<>> _STATUS_MAP = {
    {"completed", "invoiced"},      {"processing", "payment-approved"},
    {"on-hold", "payment-pending"}, {"pending", "payment-pending"},
    {"cancelled", "canceled"},      {"failed", "canceled"},
    {"trash", "canceled"},          {"refunded", "other"},
    {"checkout-draft", "other"}};

const std::map<std::string, std::string, std::less<>> _LOSS_LABELS = {
    {"cancelled", "Pedido cancelado"},
    {"failed", "Pagamento falhou"},
    {"trash", "Pedido excluido"}};

// Built outside the coroutines: GCC 12 cannot brace-initialise the set inside a coroutine frame.
std::set<int> ok_200() { return std::set<int>{200}; }

net::ClientOptions pool_options() { return {.max_connections = 10, .max_in_flight = 1}; }

const Json &list_of(const Json &body, std::string_view key) {
    static const Json empty = Json::array();
    const Json &v = json_get(body, key);
    return v.is_array() ? v : empty;
}

std::string trim(std::string s) {
    const auto not_blank = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_blank));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_blank).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string base64(const std::string &in) {
    std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(in.data()),
                      in.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

net::HeaderList woo_headers(const WooCommerceCredentials &c) {
    return {{"Authorization", "Basic " + base64(c.consumer_key + ":" + c.consumer_secret)},
            {"Accept", "application/json"}};
}

// `a`, else `b`: the first of the two that is set, as text.
std::string first_set(const Json &a, const Json &b) {
    return json_truthy(a) ? json_text(a) : json_truthy(b) ? json_text(b) : std::string();
}

std::string _customer_name(const Json &order) {
    const Json &b = json_get(order, "billing");
    return trim(json_text(json_get(b, "first_name")) + " " + json_text(json_get(b, "last_name")));
}

std::string _normalize_status(const std::string &s) {
    auto it = _STATUS_MAP.find(s);
    return it == _STATUS_MAP.end() ? "other" : it->second;
}

NormalizedOrder _normalize_order(const Json &o) {
    std::int64_t units = 0;
    for (const auto &li : list_of(o, "line_items"))
        units += json_whole(json_get(li, "quantity"));
    return {.order_id = json_text(json_get(o, "id")),
            .created_at = json_text(json_get(o, "date_created")),
            .customer_name = _customer_name(o),
            .total_items = units,
            .total_value = json_number(json_get(o, "total")),
            .payment_names = json_text(json_get(o, "payment_method_title")),
            .status = _normalize_status(json_text(json_get(o, "status")))};
}

std::string _variation_from_meta(const Json &line) {
    std::string out;
    for (const auto &m : list_of(line, "meta_data")) {
        const std::string key = json_text(json_get(m, "key"));
        if (!key.empty() && key.front() == '_')
            continue;
        const std::string label = first_set(json_get(m, "display_key"), json_get(m, "key"));
        const std::string value = first_set(json_get(m, "display_value"), json_get(m, "value"));
        if (label.empty() || value.empty())
            continue;
        out += (out.empty() ? "" : " | ") + label + ": " + value;
    }
    return out;
}

NormalizedOrderItem _normalize_item(const Json &li) {
    const std::string variation_id = json_id_text(json_get(li, "variation_id"));
    const std::string product_id = json_id_text(json_get(li, "product_id"));
    return {.name = json_text(json_get(li, "name")),
            .ref = first_set(json_get(li, "sku"), nullptr),
            .sku_id = variation_id.empty() ? product_id : variation_id,
            .product_id = product_id,
            .quantity = json_whole(json_get(li, "quantity")),
            .unit_price = json_number(json_get(li, "price")),
            .variation = _variation_from_meta(li)};
}

NormalizedOrderDetail _normalize_detail(const Json &o) {
    const std::string s = json_text(json_get(o, "status"));
    NormalizedOrderDetail d;
    d.customer_id = json_id_text(json_get(o, "customer_id"));
    d.email = json_text(json_get(json_get(o, "billing"), "email"));
    d.customer_name = _customer_name(o);
    d.payment_authorized = s != "pending" && s != "failed" && s != "checkout-draft";
    d.payment_captured = s == "processing" || s == "completed";
    for (const auto &li : list_of(o, "line_items"))
        d.items.push_back(_normalize_item(li));
    if (auto it = _LOSS_LABELS.find(s); it != _LOSS_LABELS.end()) {
        d.loss_reason = it->second;
        d.is_lost = true;
    }
    return d;
}

std::string _variation_from_attributes(const Json &item) {
    std::string out;
    for (const auto &a : list_of(item, "attributes")) {
        const std::string name = json_text(json_get(a, "name"));
        const std::string option = json_text(json_get(a, "option"));
        if (name.empty() || option.empty())
            continue;
        out += (out.empty() ? "" : " | ") + name + ": " + option;
    }
    return out;
}

NormalizedStockItem _normalize_stock_item(const Json &item, const Json &parent, bool is_variation) {
    NormalizedStockItem s{
        .sku_id = json_text(json_get(item, "id")),
        .name = json_text(json_get(parent, "name")),
        .reference = first_set(json_get(item, "sku"), json_get(parent, "sku")),
        .category = json_text(json_get(
            list_of(parent, "categories").empty() ? Json() : list_of(parent, "categories").front(),
            "name")),
        .variation = is_variation ? _variation_from_attributes(item) : "",
        .url = json_text(json_get(parent, "permalink")),
        .price = round_decimal(json_number(json_get(item, "price")), 2),
        .price_from = round_decimal(json_number(json_get(item, "regular_price")), 2)};
    if (json_truthy(json_get(item, "manage_stock"))) {
        s.unlimited = false;
        s.quantity = json_whole(json_get(item, "stock_quantity"));
    } else {
        const Json &st = json_get(item, "stock_status");
        s.unlimited =
            (st.is_string() ? st.get<std::string>() : std::string("instock")) != "outofstock";
        s.quantity = s.unlimited ? UNLIMITED_QTY : 0;
    }
    return s;
}

// Whether a page ends its list: not a non-empty list, or fewer entries than a full page.
bool last_page(const Json &page) {
    return !page.is_array() ||
           page.size() < static_cast<std::size_t>(WooCommerceConnector::PER_PAGE);
}

} // namespace

bool _site_url_allowed(std::string_view site_url) {
    const std::string url = lower(trim(std::string(site_url)));
    if (url.rfind("https://", 0) == 0)
        return true;
    std::string rest;
    if (url.rfind("http://", 0) == 0)
        rest = url.substr(7);
    else if (url.find("://") == std::string::npos)
        rest = url; // no scheme: plain http
    else
        return false;
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    std::string host = rest.substr(0, rest.find(':'));
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':')
            return false;
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

WooCommerceConnector::WooCommerceConnector(WooCommerceCredentials credentials, int timeout_s)
    : BaseConnector(timeout_s), credentials(std::move(credentials)) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium nao inicializou");
}

std::string WooCommerceConnector::api_root() const {
    std::string root = trim(credentials.site_url);
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + "/wp-json/wc/v3";
}

void WooCommerceConnector::require_secure_site() const {
    if (!_site_url_allowed(credentials.site_url))
        throw ValidationError(std::string(WOOCOMMERCE_HTTP_RECUSADO));
}

namespace {

struct Reader {
    net::HttpClient &client;
    net::HeaderList headers;
    int timeout_s;
    const ProgressCallback &cb;

    // _get_json: one read through the retry loop, body only.
    asio::awaitable<Json> get(std::string url, std::string label) {
        auto res = co_await net::get_json_retry(client, std::move(url), headers, timeout_s, cb,
                                                std::move(label), ok_200());
        co_return std::move(res.first);
    }
};

} // namespace

asio::awaitable<std::vector<NormalizedOrder>>
WooCommerceConnector::fetch_orders(std::string date_from, std::string date_to,
                                   ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    require_secure_site();
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    Reader rd{client, woo_headers(credentials), timeout_s, cb};
    std::vector<Json> raw;
    for (int page = 1;; ++page) {
        const Json body = co_await rd.get(
            api_root() + "/orders?per_page=" + std::to_string(PER_PAGE) +
                "&page=" + std::to_string(page) + "&after=" + net::url_escape(date_from) +
                "T00:00:00&before=" + net::url_escape(date_to) + "T23:59:59&status=any",
            "pedidos");
        if (!body.is_array() || body.empty())
            break;
        for (const auto &o : body) {
            _orders_cache.insert_or_assign(json_text(json_get(o, "id")), o);
            raw.push_back(o);
        }
        cb(std::to_string(raw.size()) + " pedidos extraidos...", std::nullopt);
        if (last_page(body))
            break;
    }
    std::vector<NormalizedOrder> out;
    out.reserve(raw.size());
    for (const auto &o : raw)
        out.push_back(_normalize_order(o));
    co_return out;
}

asio::awaitable<NormalizedDetails>
WooCommerceConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    std::vector<std::string> missing;
    for (const auto &id : order_ids)
        if (!_orders_cache.count(id) &&
            std::find(missing.begin(), missing.end(), id) == missing.end())
            missing.push_back(id);
    if (!missing.empty()) {
        require_secure_site();
        net::HttpClient client(co_await asio::this_coro::executor, pool_options());
        Reader rd{client, woo_headers(credentials), timeout_s, cb};
        for (std::size_t i = 0; i < missing.size(); i += ORDER_IDS_CHUNK_SIZE) {
            const std::size_t end = std::min(missing.size(), i + ORDER_IDS_CHUNK_SIZE);
            std::string ids;
            for (std::size_t k = i; k < end; ++k)
                ids += (ids.empty() ? "" : ",") + net::url_escape(missing[k]);
            const Json body = co_await rd.get(
                api_root() + "/orders?per_page=" + std::to_string(end - i) + "&include=" + ids,
                "detalhes de pedidos");
            if (body.is_array())
                for (const auto &o : body)
                    _orders_cache.insert_or_assign(json_text(json_get(o, "id")), o);
            cb("Detalhes: " + std::to_string(end) + "/" + std::to_string(missing.size()) +
                   " pedidos...",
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
WooCommerceConnector::fetch_stock(ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    require_secure_site();
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    Reader rd{client, woo_headers(credentials), timeout_s, cb};
    cb("Buscando catalogo...", std::nullopt);
    std::vector<NormalizedStockItem> out;
    std::size_t products = 0;
    auto keep = [&](NormalizedStockItem s) {
        if (s.price > 0)
            out.push_back(std::move(s));
    };
    for (int page = 1;; ++page) {
        const Json body =
            co_await rd.get(api_root() + "/products?per_page=" + std::to_string(PER_PAGE) +
                                "&page=" + std::to_string(page),
                            "catalogo");
        if (!body.is_array() || body.empty())
            break;
        for (const auto &p : body) {
            ++products;
            if (json_text(json_get(p, "type")) != "variable") {
                keep(_normalize_stock_item(p, p, false));
                continue;
            }
            // _fetch_variations: every variation of the product, paged like the products.
            const std::string pid = json_text(json_get(p, "id"));
            for (int vpage = 1;; ++vpage) {
                const Json vars =
                    co_await rd.get(api_root() + "/products/" + net::url_escape(pid) +
                                        "/variations?per_page=" + std::to_string(PER_PAGE) +
                                        "&page=" + std::to_string(vpage),
                                    "variacoes produto " + pid);
                if (!vars.is_array() || vars.empty())
                    break;
                for (const auto &v : vars)
                    keep(_normalize_stock_item(v, p, true));
                if (last_page(vars))
                    break;
            }
        }
        cb(std::to_string(products) + " produtos | " + std::to_string(out.size()) + " SKUs...",
           std::nullopt);
        if (last_page(body))
            break;
    }
    co_return out;
}

asio::awaitable<ConnectionTestResult> WooCommerceConnector::test_connection(ProgressCallback) {
    if (!_site_url_allowed(credentials.site_url))
        co_return ConnectionTestResult{.ok = false,
                                       .message = std::string(WOOCOMMERCE_HTTP_RECUSADO)};
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    net::Response r;
    try {
        r = co_await client.get(api_root() + "/system_status", woo_headers(credentials), timeout_s);
    } catch (const net::HttpTransportError &e) {
        co_return ConnectionTestResult{
            .ok = false,
            .message = std::string("Erro de rede ao validar credenciais: ") + e.what()};
    }
    switch (r.status) {
    case 200:
        co_return ConnectionTestResult{
            .ok = true, .message = "Credenciais validas.", .account_label = credentials.site_url};
    case 401:
    case 403:
        co_return ConnectionTestResult{.ok = false, .message = "Consumer key/secret invalidos."};
    case 404:
        co_return ConnectionTestResult{
            .ok = false, .message = "URL da loja nao encontrada (verifique site_url)."};
    default:
        co_return ConnectionTestResult{.ok = false,
                                       .message = "Resposta inesperada do WooCommerce (HTTP " +
                                                  std::to_string(r.status) + ")."};
    }
}

} // namespace morvelta::connectors
