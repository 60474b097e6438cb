#include "connectors/magento_connector.h"

#include "common/rounding.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <cctype>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace morvelta::connectors {

namespace {

const std::map<std::string, std::string, std::less<>> _STATUS_MAP = {
    {"complete", "invoiced"},
    {"processing", "payment-approved"},
    {"pending", "payment-pending"},
    {"pending_payment", "payment-pending"},
    {"payment_review", "payment-pending"},
    {"holded", "handling"},
    {"canceled", "canceled"},
    {"closed", "other"},
    {"fraud", "other"}};

const std::map<std::string, std::string, std::less<>> _LOSS_LABELS = {
    {"canceled", "Pedido cancelado"}, {"closed", "Pedido reembolsado (nota de credito)"}};

// Attributes every product carries; they say nothing about the variation.
constexpr std::array<std::string_view, 12> COMMON_ATTRIBUTES = {
    "status",       "weight",        "url_key",          "meta_title",
    "visibility",   "description",   "category_ids",     "meta_keyword",
    "tax_class_id", "special_price", "meta_description", "short_description"};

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

net::HeaderList magento_headers(const MagentoCredentials &c) {
    return {{"Authorization", "Bearer " + c.access_token}, {"Accept", "application/json"}};
}

bool _is_sellable(const Json &line) {
    return json_text(json_get(line, "product_type")) != "configurable";
}

std::string _customer_name(const Json &o) {
    return trim(json_text(json_get(o, "customer_firstname")) + " " +
                json_text(json_get(o, "customer_lastname")));
}

std::string _normalize_status(const std::string &s) {
    auto it = _STATUS_MAP.find(s);
    return it == _STATUS_MAP.end() ? "other" : it->second;
}

NormalizedOrder _normalize_order(const Json &o) {
    double units = 0;
    for (const auto &line : list_of(o, "items"))
        if (_is_sellable(line))
            units += json_number(json_get(line, "qty_ordered"));
    return {.order_id = json_text(json_get(o, "entity_id")),
            .created_at = json_text(json_get(o, "created_at")),
            .customer_name = _customer_name(o),
            .total_items = static_cast<std::int64_t>(units),
            .total_value = json_number(json_get(o, "grand_total")),
            .payment_names = json_text(json_get(json_get(o, "payment"), "method")),
            .status = _normalize_status(json_text(json_get(o, "status")))};
}

NormalizedOrderItem _normalize_item(const Json &line) {
    const std::string pid = json_id_text(json_get(line, "product_id"));
    return {.name = json_text(json_get(line, "name")),
            .ref = json_text(json_get(line, "sku")),
            .sku_id = pid,
            .product_id = pid,
            .quantity = json_whole(json_get(line, "qty_ordered")),
            .unit_price = json_number(json_get(line, "price")),
            .variation = ""};
}

NormalizedOrderDetail _normalize_detail(const Json &o) {
    const std::string s = json_text(json_get(o, "status"));
    NormalizedOrderDetail d;
    d.customer_id = json_id_text(json_get(o, "customer_id"));
    d.email = json_text(json_get(o, "customer_email"));
    d.customer_name = _customer_name(o);
    d.payment_authorized =
        s != "pending" && s != "pending_payment" && s != "payment_review" && s != "fraud";
    d.payment_captured = s == "processing" || s == "complete";
    for (const auto &line : list_of(o, "items"))
        if (_is_sellable(line))
            d.items.push_back(_normalize_item(line));
    if (auto it = _LOSS_LABELS.find(s); it != _LOSS_LABELS.end()) {
        d.loss_reason = it->second;
        d.is_lost = true;
    }
    d.is_fraud = s == "fraud";
    d.fraud_type =
        d.is_fraud ? "Pedido sinalizado como suspeita de fraude, aguardando revisao" : "";
    d.fraud_signals_count = d.is_fraud ? 1 : 0;
    return d;
}

const Json &_custom_attr(const Json &item, std::string_view code) {
    static const Json none;
    for (const auto &a : list_of(item, "custom_attributes"))
        if (json_text(json_get(a, "attribute_code")) == code)
            return json_get(a, "value");
    return none;
}

std::string _variation_from_custom_attributes(const Json &item) {
    std::string out;
    for (const auto &a : list_of(item, "custom_attributes")) {
        const std::string code = json_text(json_get(a, "attribute_code"));
        if (code.empty() || std::find(COMMON_ATTRIBUTES.begin(), COMMON_ATTRIBUTES.end(), code) !=
                                COMMON_ATTRIBUTES.end())
            continue;
        const Json &v = json_get(a, "value");
        std::string value;
        if (v.is_array()) {
            for (const auto &e : v)
                value += (value.empty() ? "" : ",") + json_text(e);
        } else {
            value = json_text(v);
        }
        if (value.empty())
            continue;
        out += (out.empty() ? "" : " | ") + code + ": " + value;
    }
    return out;
}

NormalizedStockItem _normalize_stock_item(const Json &item, const Json &parent, bool is_child) {
    const double regular = json_number(json_get(item, "price"));
    double effective = regular;
    const Json &special = _custom_attr(item, "special_price");
    if (special.is_number())
        effective = special.get<double>();
    else if (special.is_string())
        if (auto x = parse_decimal(special.get_ref<const std::string &>()))
            effective = *x;
    NormalizedStockItem s{.sku_id = json_text(json_get(item, "id")),
                          .name = json_text(json_get(parent, "name")),
                          .reference = json_text(json_get(item, "sku")),
                          .category = "",
                          .variation = is_child ? _variation_from_custom_attributes(item) : "",
                          .url = "",
                          .price = round_decimal(effective, 2),
                          .price_from = round_decimal(regular, 2)};
    const Json &stock = json_get(json_get(item, "extension_attributes"), "stock_item");
    const Json &managed = json_get(stock, "manage_stock");
    if (!managed.is_null() && !(managed.is_boolean() && !managed.get<bool>())) {
        s.unlimited = false;
        s.quantity = json_whole(json_get(stock, "qty"));
    } else {
        const Json &in_stock = json_get(stock, "is_in_stock");
        s.unlimited = in_stock.is_null() ? true : json_truthy(in_stock);
        s.quantity = s.unlimited ? UNLIMITED_QTY : 0;
    }
    return s;
}

// The paging state of one list. Magento before 2.4 answers a page past the end with the last
// page again, so besides an empty or short page the list also ends once the ids read reach the
// answer's total_count, or when a page brings nothing new; ids already read are skipped.
class ListPaging {
  public:
    explicit ListPaging(std::string id_key) : m_id_key(std::move(id_key)) {}

    /// The entries of `body` not read before in this list; updates `done()`.
    std::vector<const Json *> take(const Json &body) {
        const Json &items = list_of(body, "items");
        std::vector<const Json *> fresh;
        for (const auto &e : items)
            if (m_seen.insert(json_text(json_get(e, m_id_key))).second)
                fresh.push_back(&e);
        const Json &total = json_get(body, "total_count");
        if (items.size() < static_cast<std::size_t>(MagentoConnector::PAGE_SIZE) || fresh.empty() ||
            (total.is_number() && static_cast<double>(m_seen.size()) >= total.get<double>()))
            m_done = true;
        return fresh;
    }
    bool done() const { return m_done; }

  private:
    std::string m_id_key;
    std::unordered_set<std::string> m_seen;
    bool m_done = false;
};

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

constexpr std::string_view F0 = "searchCriteria[filter_groups][0][filters][0]";
constexpr std::string_view F1 = "searchCriteria[filter_groups][1][filters][0]";

} // namespace

MagentoConnector::MagentoConnector(MagentoCredentials credentials, int timeout_s)
    : BaseConnector(timeout_s), credentials(std::move(credentials)) {}

std::string MagentoConnector::api_root() const {
    std::string root = trim(credentials.base_url);
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + "/rest/V1";
}

std::string MagentoConnector::children_path(std::string_view sku) {
    return "/configurable-products/" + net::url_escape(sku) + "/children";
}

asio::awaitable<std::vector<NormalizedOrder>>
MagentoConnector::fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    Reader rd{client, magento_headers(credentials), timeout_s, cb};
    const std::string filters = std::string(F0) + "[field]=created_at&" + std::string(F0) +
                                "[value]=" + net::url_escape(date_from) + "+00:00:00&" +
                                std::string(F0) + "[condition_type]=from&" + std::string(F1) +
                                "[field]=created_at&" + std::string(F1) +
                                "[value]=" + net::url_escape(date_to) + "+23:59:59&" +
                                std::string(F1) + "[condition_type]=to";
    std::vector<Json> raw;
    ListPaging paging("entity_id");
    for (int page = 1; !paging.done(); ++page) {
        const Json body =
            co_await rd.get(api_root() + "/orders?" + filters +
                                "&searchCriteria[pageSize]=" + std::to_string(PAGE_SIZE) +
                                "&searchCriteria[currentPage]=" + std::to_string(page),
                            "pedidos");
        for (const Json *o : paging.take(body)) {
            _orders_cache.insert_or_assign(json_text(json_get(*o, "entity_id")), *o);
            raw.push_back(*o);
        }
        cb(std::to_string(raw.size()) + " pedidos extraidos...", std::nullopt);
    }
    std::vector<NormalizedOrder> out;
    out.reserve(raw.size());
    for (const auto &o : raw)
        out.push_back(_normalize_order(o));
    co_return out;
}

asio::awaitable<NormalizedDetails>
MagentoConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    std::vector<std::string> missing;
    for (const auto &id : order_ids)
        if (!_orders_cache.count(id) &&
            std::find(missing.begin(), missing.end(), id) == missing.end())
            missing.push_back(id);
    if (!missing.empty()) {
        net::HttpClient client(co_await asio::this_coro::executor, pool_options());
        Reader rd{client, magento_headers(credentials), timeout_s, cb};
        for (std::size_t i = 0; i < missing.size(); i += ORDER_IDS_CHUNK_SIZE) {
            const std::size_t end = std::min(missing.size(), i + ORDER_IDS_CHUNK_SIZE);
            std::string ids;
            for (std::size_t k = i; k < end; ++k)
                ids += (ids.empty() ? "" : ",") + net::url_escape(missing[k]);
            const Json body = co_await rd.get(
                api_root() + "/orders?" + std::string(F0) + "[field]=entity_id&" + std::string(F0) +
                    "[value]=" + ids + "&" + std::string(F0) + "[condition_type]=in" +
                    "&searchCriteria[pageSize]=" + std::to_string(end - i),
                "detalhes de pedidos");
            for (const auto &o : list_of(body, "items"))
                _orders_cache.insert_or_assign(json_text(json_get(o, "entity_id")), o);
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
MagentoConnector::fetch_stock(ProgressCallback cb) {
    cb = ensure_cb(std::move(cb));
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    Reader rd{client, magento_headers(credentials), timeout_s, cb};
    cb("Buscando catalogo...", std::nullopt);
    std::vector<NormalizedStockItem> out;
    std::size_t products = 0;
    auto keep = [&](NormalizedStockItem s) {
        if (s.price > 0)
            out.push_back(std::move(s));
    };
    ListPaging paging("id");
    for (int page = 1; !paging.done(); ++page) {
        const Json body = co_await rd.get(
            api_root() + "/products?searchCriteria[pageSize]=" + std::to_string(PAGE_SIZE) +
                "&searchCriteria[currentPage]=" + std::to_string(page),
            "catalogo");
        for (const Json *p : paging.take(body)) {
            ++products;
            if (json_text(json_get(*p, "type_id")) != "configurable") {
                keep(_normalize_stock_item(*p, *p, false));
                continue;
            }
            // _fetch_children: the simple products a configurable one is sold as.
            const std::string sku = json_text(json_get(*p, "sku"));
            const Json children =
                co_await rd.get(api_root() + children_path(sku), "filhos de " + sku);
            if (children.is_array())
                for (const auto &c : children)
                    keep(_normalize_stock_item(c, *p, true));
        }
        cb(std::to_string(products) + " produtos | " + std::to_string(out.size()) + " SKUs...",
           std::nullopt);
    }
    co_return out;
}

asio::awaitable<ConnectionTestResult> MagentoConnector::test_connection(ProgressCallback) {
    net::HttpClient client(co_await asio::this_coro::executor, pool_options());
    net::Response r;
    try {
        r = co_await client.get(api_root() + "/store/storeConfigs", magento_headers(credentials),
                                timeout_s);
    } catch (const net::HttpTransportError &e) {
        co_return ConnectionTestResult{
            .ok = false,
            .message = std::string("Erro de rede ao validar credenciais: ") + e.what()};
    }
    switch (r.status) {
    case 200:
        co_return ConnectionTestResult{
            .ok = true, .message = "Credenciais validas.", .account_label = credentials.base_url};
    case 401:
    case 403:
        co_return ConnectionTestResult{.ok = false,
                                       .message = "Access token invalido ou expirado."};
    case 404:
        co_return ConnectionTestResult{
            .ok = false, .message = "URL da loja nao encontrada (verifique base_url)."};
    default:
        co_return ConnectionTestResult{.ok = false,
                                       .message = "Resposta inesperada do Magento (HTTP " +
                                                  std::to_string(r.status) + ")."};
    }
}

} // namespace morvelta::connectors
