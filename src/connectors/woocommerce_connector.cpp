#include "connectors/woocommerce_connector.h"

#include "common/credential_rules.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "common/text.h"
#include "connectors/detail/rest_common.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cstring>
#include <map>
#include <sodium.h>
#include <utility>

namespace morvelta::connectors {

namespace {

const detail::StatusMap STATUS_MAP = {
    {"completed", "invoiced"},      {"processing", "payment-approved"},
    {"on-hold", "payment-pending"}, {"pending", "payment-pending"},
    {"cancelled", "canceled"},      {"failed", "canceled"},
    {"trash", "canceled"},          {"refunded", "other"},
    {"checkout-draft", "other"}};

const std::map<std::string, std::string, std::less<>> LOSS_LABELS = {
    {"cancelled", "Pedido cancelado"},
    {"failed", "Pagamento falhou"},
    {"trash", "Pedido excluido"}};

std::string base64(const std::string &in) {
    // The encoded length counts the terminating NUL that libsodium writes: the 3 bytes "a:b" need
    // 5 bytes, 4 characters plus the NUL.
    std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(in.data()),
                      in.size(), sodium_base64_VARIANT_ORIGINAL);
    // Cuts the string at that NUL, leaving "YTpi" in the example; without it the terminator would
    // end up inside the Authorization header.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Used for both the order list and the details, so the two show the same name for an order.
std::string _customer_name(const Json &order) {
    const Json &b = json_get(order, "billing");
    return detail::full_name(json_get(b, "first_name"), json_get(b, "last_name"));
}

// date_created is the site's local time, in a zone the answer does not name; date_created_gmt
// is the same instant in UTC. Without the latter (stores older than 2.x) the local time is
// kept as written.
std::string _created_at(const Json &o) {
    const std::string gmt = json_text(json_get(o, "date_created_gmt"));
    if (!gmt.empty())
        return detail::utc_stamp(gmt);
    return json_text(json_get(o, "date_created"));
}

NormalizedOrder _normalize_order(const Json &o) {
    std::int64_t units = 0;
    for (const auto &li : json_list(o, "line_items"))
        units += json_whole(json_get(li, "quantity"));
    return {.order_id = json_text(json_get(o, "id")),
            .created_at = _created_at(o),
            .customer_name = _customer_name(o),
            .total_items = units,
            .total_value = to_cents(json_number(json_get(o, "total"))),
            .payment_names = json_text(json_get(o, "payment_method_title")),
            .status = detail::_normalize_status(STATUS_MAP, json_text(json_get(o, "status"))),
            .changed_at = json_text(json_get(o, "date_modified_gmt"))};
}

// Joins an order line's visible meta data into one text such as "Cor: Azul | Tamanho: M".
std::string _variation_from_meta(const Json &line) {
    std::string out;
    for (const auto &m : json_list(line, "meta_data")) {
        // The raw key decides whether an entry is internal: WordPress marks hidden meta data with
        // a leading underscore. The display texts are preferred afterwards, for the output.
        const std::string key = json_text(json_get(m, "key"));
        if (!key.empty() && key.front() == '_')
            continue;
        const std::string label = json_text_first(json_get(m, "display_key"), json_get(m, "key"));
        const std::string value =
            json_text_first(json_get(m, "display_value"), json_get(m, "value"));
        // Incomplete pairs are dropped before the separator is added, so no stray " | " appears.
        if (label.empty() || value.empty())
            continue;
        out += (out.empty() ? "" : " | ") + label + ": " + value;
    }
    return out;
}

NormalizedOrderItem _normalize_item(const Json &li) {
    // The variation id, when there is one, identifies what was sold; otherwise the product id
    // stands in. Variation 57 of product 12 gives sku_id "57" and product_id "12". Stock items
    // follow the same scheme, so the ids of both can be matched.
    const std::string variation_id = json_id_text(json_get(li, "variation_id"));
    const std::string product_id = json_id_text(json_get(li, "product_id"));
    return {.name = json_text(json_get(li, "name")),
            .ref = json_text_first(json_get(li, "sku")),
            .sku_id = variation_id.empty() ? product_id : variation_id,
            .product_id = product_id,
            .quantity = json_whole(json_get(li, "quantity")),
            .unit_price = json_number(json_get(li, "price")),
            .variation = _variation_from_meta(li)};
}

/// The UTM fields of WooCommerce's order attribution, kept in the order's meta data; empty
/// where the order has none.
void _attribution(const Json &o, NormalizedOrderDetail &d) {
    static constexpr std::string_view PREFIX = "_wc_order_attribution_";
    // Pairs each key suffix with the field it fills, so another attribution value needs just one
    // more row.
    const std::pair<std::string_view, std::string *> fields[] = {{"utm_source", &d.utm_source},
                                                                 {"utm_medium", &d.utm_medium},
                                                                 {"utm_campaign", &d.utm_campaign}};
    for (const auto &m : json_list(o, "meta_data")) {
        const std::string key = json_text(json_get(m, "key"));
        if (!key.starts_with(PREFIX))
            continue;
        // What follows the prefix must match in full: "_wc_order_attribution_utm_source" leaves
        // "utm_source". The first non-empty value wins, and an empty one leaves the field open for
        // a later duplicate key.
        for (const auto &[name, field] : fields)
            if (key.substr(PREFIX.size()) == name && field->empty())
                *field = utf8_repair(json_text(json_get(m, "value")));
    }
}

NormalizedOrderDetail _normalize_detail(const Json &o) {
    const std::string s = json_text(json_get(o, "status"));
    NormalizedOrderDetail d;
    _attribution(o, d);
    d.customer_id = json_id_text(json_get(o, "customer_id"));
    d.email = json_text(json_get(json_get(o, "billing"), "email"));
    d.customer_name = _customer_name(o);
    d.payment_authorized = s != "pending" && s != "failed" && s != "checkout-draft";
    d.payment_captured = s == "processing" || s == "completed";
    for (const auto &li : json_list(o, "line_items"))
        d.items.push_back(_normalize_item(li));
    if (auto it = LOSS_LABELS.find(s); it != LOSS_LABELS.end()) {
        d.loss_reason = it->second;
        d.is_lost = true;
    }
    return d;
}

// Counterpart of _variation_from_meta for the catalogue, where a variation carries its attributes
// as name and option. Both use the same "name: value | name: value" form, and pairs lacking either
// half are skipped.
std::string _variation_from_attributes(const Json &item) {
    std::string out;
    for (const auto &a : json_list(item, "attributes")) {
        const std::string name = json_text(json_get(a, "name"));
        const std::string option = json_text(json_get(a, "option"));
        if (name.empty() || option.empty())
            continue;
        out += (out.empty() ? "" : " | ") + name + ": " + option;
    }
    return out;
}

// A variation whose `manage_stock` is "parent" shares its product's stock: its own
// `stock_quantity` is then null, and the product's is the one to read.
bool _stock_of_parent(const Json &item, bool is_variation) {
    const Json &m = json_get(item, "manage_stock");
    return is_variation && m.is_string() && m.get_ref<const std::string &>() == "parent";
}

NormalizedStockItem _normalize_stock_item(const Json &item, const Json &parent, bool is_variation) {
    const Json &categories = json_list(parent, "categories");
    NormalizedStockItem s{
        .sku_id = json_text(json_get(item, "id")),
        .name = json_text(json_get(parent, "name")),
        .reference = json_text_first(json_get(item, "sku"), json_get(parent, "sku")),
        .category = categories.empty() ? "" : json_text(json_get(categories.front(), "name")),
        .variation = is_variation ? _variation_from_attributes(item) : "",
        .url = json_text(json_get(parent, "permalink")),
        .price = round_decimal(json_number(json_get(item, "price")), 2),
        .price_from = round_decimal(json_number(json_get(item, "regular_price")), 2)};
    if (_stock_of_parent(item, is_variation)) {
        const Json &qty = json_get(parent, "stock_quantity");
        if (json_truthy(json_get(parent, "manage_stock")) && !qty.is_null()) {
            detail::set_counted_stock(s, json_whole(qty));
        } else if (json_truthy(json_get(parent, "manage_stock"))) {
            // the product manages the stock but gives no number: unknown, not 0
            detail::set_counted_stock(s, 0);
            s.stock_unread = true;
        } else {
            const Json &st = json_get(item, "stock_status");
            detail::set_unmanaged_stock(
                s,
                (st.is_string() ? st.get<std::string>() : std::string("instock")) != "outofstock");
        }
    } else if (json_truthy(json_get(item, "manage_stock"))) {
        detail::set_counted_stock(s, json_whole(json_get(item, "stock_quantity")));
    } else {
        const Json &st = json_get(item, "stock_status");
        detail::set_unmanaged_stock(
            s, (st.is_string() ? st.get<std::string>() : std::string("instock")) != "outofstock");
    }
    return s;
}

// A page of a numbered list. The list ends at an answer that is not a non-empty list, or
// after one with fewer entries than a full page.
detail::Page list_page(const Json &body) {
    detail::Page page;
    // An answer that is not an array, such as an error object, leaves the entries empty and so
    // ends the list.
    if (body.is_array())
        page.entries.assign(body.begin(), body.end());
    page.ended = page.entries.empty();
    // When the last page happens to be exactly full, more stays true and one further request is
    // made; its empty answer sets ended.
    page.more = page.entries.size() >= static_cast<std::size_t>(WooCommerceConnector::PER_PAGE);
    return page;
}

detail::ConnectionTest connection_test(const WooCommerceConnector &c) {
    return {.platform = "woocommerce",
            .url = c.api_root() + "/system_status",
            .headers = c.request_headers(),
            .timeout_s = c.timeout_s,
            .refusals = {{404, "URL da loja nao encontrada (verifique site_url)."}},
            .unexpected = "Resposta inesperada do WooCommerce",
            .refusal = c.address_refusal()};
}

} // namespace

bool _site_url_allowed(std::string_view site_url) {
    return store_address_fault(site_url, "http") == AddressFault::None;
}

std::optional<std::string> WooCommerceConnector::address_refusal() const {
    return detail::refuse_insecure_address(credentials.site_url, "http", WOOCOMMERCE_HTTP_RECUSADO);
}

WooCommerceConnector::WooCommerceConnector(WooCommerceCredentials credentials, int timeout_s)
    : RestConnector(timeout_s), credentials(std::move(credentials)) {
    // libsodium must be initialised before its other functions are used. A repeated call returns
    // 1, so further connectors pass; a negative result alone means failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium nao inicializou");
}

// HTTP Basic splits the decoded pair at its first colon, so the consumer key itself must not
// contain one.
net::HeaderList WooCommerceConnector::request_headers() const {
    return {{"Authorization",
             "Basic " + base64(credentials.consumer_key + ":" + credentials.consumer_secret)},
            {"Accept", "application/json"}};
}

std::string WooCommerceConnector::api_root() const {
    return detail::store_address(credentials.site_url) + "/wp-json/wc/v3";
}

void WooCommerceConnector::require_secure_site() const {
    if (auto refusal = address_refusal())
        throw ValidationError(*refusal);
}

asio::awaitable<std::vector<NormalizedOrder>>
WooCommerceConnector::fetch_orders(std::string date_from, std::string date_to,
                                   ProgressCallback cb) {
    // Runs before the session is opened. Since this is a coroutine, the exception reaches the
    // caller when the result is awaited, not at the call.
    require_secure_site();
    detail::Session session = detail::open_session(*this, std::move(cb));
    // Widens the two dates to whole days, so a range that starts and ends on the same day still
    // spans that day up to 23:59:59.
    const std::string period = "&after=" + net::url_escape(date_from) +
                               "T00:00:00&before=" + net::url_escape(date_to) +
                               "T23:59:59&status=any";
    // Clears the counts of an earlier read, including its failed details, so figures from two
    // periods do not mix.
    m_coverage = ReadCoverage{};
    // The reader captures this frame's locals by reference, so it must not be kept beyond this
    // coroutine.
    const detail::PageReader next_page = [&](int page) -> asio::awaitable<detail::Page> {
        auto [body, headers] =
            co_await session.read(api_root() + "/orders?per_page=" + std::to_string(PER_PAGE) +
                                      "&page=" + std::to_string(page) + period,
                                  "pedidos");
        // X-WP-Total: the orders the whole filter holds, as the first page counts them.
        if (page == 1)
            m_coverage.total_plataforma = detail::header_count(headers, "X-WP-Total");
        co_return list_page(body);
    };
    auto orders = co_await detail::read_orders(_orders_cache, "id", session.cb(), next_page,
                                               _normalize_order);
    // Set after all pages were read; if the read throws, the value from the reset remains.
    m_coverage.lidos = static_cast<std::int64_t>(orders.size());
    co_return orders;
}

asio::awaitable<NormalizedDetails>
WooCommerceConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    // per_page equals the chunk size so that one answer can hold every requested order: with
    // WooCommerce's default of 10, a chunk of 30 would come back 20 short. The API caps per_page
    // at 100, which also bounds ORDER_IDS_CHUNK_SIZE. The paging flags of list_page are not used
    // here.
    const detail::ChunkReader read_chunk =
        [&](const std::vector<std::string> &chunk) -> asio::awaitable<std::vector<Json>> {
        require_secure_site(); // before the first request, and only when one is needed
        co_return list_page(
            co_await session.body(api_root() + "/orders?per_page=" + std::to_string(chunk.size()) +
                                      "&include=" + detail::join_ids(chunk),
                                  "detalhes de pedidos"))
            .entries;
    };
    auto details =
        co_await detail::read_details(_orders_cache, "id", order_ids, ORDER_IDS_CHUNK_SIZE,
                                      session.cb(), read_chunk, _normalize_detail);
    // Compares the requested ids with the ones obtained and replaces the previous list, so it
    // describes the latest call.
    m_coverage.falhas_detalhes = detail::missing_details(order_ids, details);
    co_return details;
}

asio::awaitable<std::vector<NormalizedStockItem>>
WooCommerceConnector::fetch_stock(ProgressCallback cb) {
    require_secure_site();
    detail::Session session = detail::open_session(*this, std::move(cb));
    const detail::PageReader next_page = [&](int page) -> asio::awaitable<detail::Page> {
        co_return list_page(
            co_await session.body(api_root() + "/products?per_page=" + std::to_string(PER_PAGE) +
                                      "&page=" + std::to_string(page),
                                  "catalogo"));
    };
    const detail::UnitReader units_of =
        [&](const Json &p) -> asio::awaitable<std::vector<NormalizedStockItem>> {
        std::vector<NormalizedStockItem> units;
        if (json_text(json_get(p, "type")) != "variable") {
            units.push_back(_normalize_stock_item(p, p, false));
            co_return units;
        }
        // Every variation of the product, paged like the products.
        const std::string pid = json_text(json_get(p, "id"));
        for (int vpage = 1;; ++vpage) {
            const detail::Page vars = list_page(co_await session.body(
                api_root() + "/products/" + net::url_escape(pid) + "/variations?per_page=" +
                    std::to_string(PER_PAGE) + "&page=" + std::to_string(vpage),
                "variacoes produto " + pid));
            for (const auto &v : vars.entries)
                units.push_back(_normalize_stock_item(v, p, true));
            if (!vars.more)
                break;
        }
        co_return units;
    };
    auto units = co_await detail::read_catalogue(session.cb(), next_page, units_of);
    m_coverage.falhas_estoque = static_cast<std::int64_t>(
        std::count_if(units.begin(), units.end(), [](const auto &u) { return u.stock_unread; }));
    co_return units;
}

asio::awaitable<ConnectionTestResult> WooCommerceConnector::test_connection(ProgressCallback) {
    const std::string site = credentials.site_url;
    const detail::AccountLabel label = [site](const net::Response &) {
        return std::optional<std::string>(site);
    };
    co_return co_await detail::test_connection_once(connection_test(*this), label);
}

} // namespace morvelta::connectors
