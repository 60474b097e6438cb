/*
 * Reads a Shopify store over its REST API and turns raw orders, order details and product variants
 * into the normalized structures. Each fetch opens a session, sends its requests one after another
 * and hands the JSON to the file-local normalizers. Orders, products and stock levels are paged by
 * following the next address in the answer's Link header until none is given. fetch_orders resets
 * the coverage and shares the raw order cache with fetch_order_details, which adds its own failure
 * count to that coverage. fetch_stock first collects the variants, then sums their inventory
 * levels and joins the two by inventory item id.
 */
#include "connectors/shopify_connector.h"

#include "common/credential_rules.h"
#include "common/rounding.h"
#include "common/text.h"
#include "connectors/detail/rest_common.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <map>
#include <utility>

namespace morvelta::connectors {

namespace {

// Looked up by the exact text of `cancel_reason`; a reason that is not a key here gets the generic
// text in _normalize_detail.
const std::map<std::string, std::string, std::less<>> CANCEL_REASON_LABELS = {
    {"customer", "Cancelado pelo cliente"},
    {"fraud", "Suspeita de fraude"},
    {"inventory", "Falta de estoque"},
    {"declined", "Pagamento recusado"},
    {"other", "Outro motivo"}};

bool has_scheme(std::string_view s) { return s.find("://") != std::string_view::npos; }

std::string _customer_name(const Json &order) {
    const Json &c = json_get(order, "customer");
    return detail::full_name(json_get(c, "first_name"), json_get(c, "last_name"));
}

bool cancelled(const Json &order) { return json_truthy(json_get(order, "cancelled_at")); }

// The order of the tests matters: a cancellation wins over any payment state, and paid with
// fulfilled is tested before paid alone. A paid order with partial fulfillment gives
// "payment-approved"; a refunded one that was not cancelled matches no test and gives "handling".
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

// `total_items` counts units, not lines: two lines with quantities 2 and 3 give 5. The total is
// converted to cents here, while _normalize_item leaves the unit price as the number read from the
// line.
NormalizedOrder _normalize_order(const Json &o) {
    std::int64_t units = 0;
    for (const auto &li : json_list(o, "line_items"))
        units += json_whole(json_get(li, "quantity"));
    std::string payments;
    const Json &gateways = json_get(o, "payment_gateway_names");
    // Anything other than an array leaves the payment names empty. The separator goes in front of
    // a name once some text is there, so two gateways A and B give "A, B".
    if (gateways.is_array())
        for (const auto &g : gateways)
            payments += (payments.empty() ? "" : ", ") + json_text(g);
    return {.order_id = json_text(json_get(o, "id")),
            .created_at = json_text(json_get(o, "created_at")),
            .customer_name = _customer_name(o),
            .total_items = units,
            .total_value = to_cents(json_number(json_get(o, "total_price"))),
            .payment_names = payments,
            .status = _normalize_status(o),
            .changed_at = json_text(json_get(o, "updated_at"))};
}

NormalizedOrderItem _normalize_item(const Json &li) {
    return {.name = json_text_first(json_get(li, "name"), json_get(li, "title")),
            .ref = json_text_first(json_get(li, "sku")),
            .sku_id = json_id_text(json_get(li, "variant_id")),
            .product_id = json_id_text(json_get(li, "product_id")),
            .quantity = json_whole(json_get(li, "quantity")),
            .unit_price = json_number(json_get(li, "price")),
            .variation = json_text_first(json_get(li, "variant_title"))};
}

/// The UTM parameters of the address the buyer landed on (`landing_site`, a path or a whole
/// address with its query string); empty where the address has none.
void _attribution(const Json &o, NormalizedOrderDetail &d) {
    const std::string landing = json_text_first(json_get(o, "landing_site"));
    if (landing.empty())
        return;
    // A parameter the address lacks becomes empty text, so the three fields are assigned whichever
    // parameters are present.
    const auto param = [&](std::string_view key) {
        return utf8_repair(net::query_param(landing, key).value_or(""));
    };
    d.utm_source = param("utm_source");
    d.utm_medium = param("utm_medium");
    d.utm_campaign = param("utm_campaign");
}

NormalizedOrderDetail _normalize_detail(const Json &o) {
    const std::string fin = json_text(json_get(o, "financial_status"));
    const std::string reason = json_text(json_get(o, "cancel_reason"));
    // Loss and fraud come from different fields: `cancelled_at` alone decides the first,
    // `cancel_reason` alone the second.
    const bool lost = cancelled(o);
    const bool fraud = reason == "fraud";
    NormalizedOrderDetail d;
    _attribution(o, d);
    d.customer_id = json_id_text(json_get(json_get(o, "customer"), "id"));
    d.email = json_text_first(json_get(o, "email"), json_get(o, "contact_email"));
    // Last resort for the e-mail: the order's own two fields come first, and the customer record
    // is read only when both gave nothing.
    if (d.email.empty())
        d.email = json_text_first(json_get(json_get(o, "customer"), "email"));
    d.customer_name = _customer_name(o);
    // Authorization is decided by exclusion and capture by a fixed list, so a status unknown to
    // this code counts as authorized but not captured. For example, "authorized" gives true and
    // false, while "partially_refunded" gives true for both, since money was taken before part of
    // it went back.
    d.payment_authorized = fin != "" && fin != "pending" && fin != "voided";
    d.payment_captured = fin == "paid" || fin == "partially_paid" || fin == "partially_refunded" ||
                         fin == "refunded";
    for (const auto &li : json_list(o, "line_items"))
        d.items.push_back(_normalize_item(li));
    // Only cancelled orders get a loss reason; for the others the field keeps its default even if
    // a reason was sent.
    if (lost) {
        auto it = CANCEL_REASON_LABELS.find(reason);
        d.loss_reason = it != CANCEL_REASON_LABELS.end() ? it->second : "Pedido cancelado";
    }
    d.is_lost = lost;
    d.is_fraud = fraud;
    d.fraud_type = fraud ? "Pedido cancelado por suspeita de fraude" : "";
    d.fraud_signals_count = fraud ? 1 : 0;
    return d;
}

// A stock item together with what fetch_stock needs to fill in its quantity later: the key into
// the inventory totals and whether the platform counts this variant at all.
struct Variant {
    NormalizedStockItem item;
    std::string inventory_item_id;
    bool tracked = false;
};

// Gives one entry per variant, priced or not, each repeating the product's title, type and path.
// Quantities are not set here; fetch_stock does that once the inventory levels are read.
std::vector<Variant> _extract_variants(const Json &product) {
    std::vector<Variant> out;
    const Json &variants = json_list(product, "variants");
    const std::string handle = json_text_first(json_get(product, "handle"));
    for (const auto &v : variants) {
        Variant x;
        x.item = {.sku_id = json_text(json_get(v, "id")),
                  .name = json_text(json_get(product, "title")),
                  .reference = json_text_first(json_get(v, "sku")),
                  .category = json_text_first(json_get(product, "product_type")),
                  .variation = json_text_first(json_get(v, "title")),
                  .url = handle.empty() ? "" : "/products/" + handle,
                  .price = round_decimal(json_number(json_get(v, "price")), 2),
                  .price_from = round_decimal(json_number(json_get(v, "compare_at_price")), 2)};
        x.inventory_item_id = json_id_text(json_get(v, "inventory_item_id"));
        // Any non-null value means the variant is tracked; which value it is makes no difference.
        x.tracked = !json_get(v, "inventory_management").is_null();
        out.push_back(std::move(x));
    }
    return out;
}

} // namespace

// Finds the address marked rel="next" in a Link header. From `<A>; rel="previous", <B>;
// rel="next"` it returns B; with no such part it returns nothing, which the callers take as the
// last page.
std::optional<std::string> _parse_link_header(std::string_view link) {
    std::size_t start = 0;
    // `start` never goes beyond the size, since it is at most one past a comma found inside the
    // text, so substr cannot throw, even on an empty header or after a trailing comma.
    while (start <= link.size()) {
        const std::size_t comma = link.find(',', start);
        const std::string_view part = link.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (part.find("rel=\"next\"") != std::string_view::npos) {
            // The trim has to come before the brackets are stripped: a part after a comma usually
            // starts with a space, which would hide the "<" from the loop below.
            std::string url = trim(part.substr(0, part.find(';')));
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
    : RestConnector(timeout_s), credentials(std::move(credentials)),
      api_version(std::move(api_version)) {}

std::string ShopifyConnector::api_root() const {
    const std::string host = detail::store_address(credentials.shop_domain);
    return (has_scheme(host) ? host : "https://" + host) + "/admin/api/" + api_version;
}

std::optional<std::string> ShopifyConnector::address_refusal() const {
    return detail::refuse_insecure_address(credentials.shop_domain, "https", SHOPIFY_HTTP_RECUSADO);
}

net::HeaderList ShopifyConnector::request_headers() const {
    return {{"X-Shopify-Access-Token", credentials.access_token}, {"Accept", "application/json"}};
}

namespace {

// _get_page: one read, giving the body and the address of the next page.
asio::awaitable<std::pair<Json, std::optional<std::string>>>
_get_page(detail::Session &session, std::string url, std::string label) {
    // `url` and `label` are taken by value so that they live in the coroutine's frame while the
    // read is suspended; `session` is a reference and must outlive the await.
    auto res = co_await session.read(std::move(url), std::move(label));
    std::optional<std::string> next;
    if (auto link = res.second.get_joined("Link"))
        next = _parse_link_header(*link);
    co_return std::pair{std::move(res.first), std::move(next)};
}

// The entries under `key` of a page as a list page, with whether a next page follows.
detail::Page page_of(std::pair<Json, std::optional<std::string>> &pg, std::string_view key) {
    // `list` refers into the pair's body, so the entries are copied into the page, which outlives
    // that body. Whether more follows depends on the next address, not on how many entries came.
    const Json &list = json_list(pg.first, key);
    detail::Page page;
    page.entries.assign(list.begin(), list.end());
    page.more = pg.second.has_value();
    return page;
}

// Describes the test request without sending it. A refused address travels along in `refusal`
// instead of being thrown here.
detail::ConnectionTest connection_test(const ShopifyConnector &c) {
    return {.platform = "shopify",
            .url = c.api_root() + "/shop.json",
            .headers = c.request_headers(),
            .timeout_s = c.timeout_s,
            .refusals = {{404, "Loja (shop_domain) nao encontrada."}},
            .unexpected = "Resposta inesperada do Shopify",
            .refusal = c.address_refusal()};
}

// A body that is not JSON leaves `body` null, so the name lookup finds nothing and the result is
// empty rather than an error.
std::optional<std::string> shop_name(const net::Response &r) {
    Json body;
    try {
        body = net::parse_json_body(r.body);
    } catch (const Json::parse_error &) {
        // the credentials worked; only the shop's name is unknown
    }
    const Json &name = json_get(json_get(body, "shop"), "name");
    return name.is_null() ? std::nullopt : std::optional(json_text(name));
}

} // namespace

// Both dates are whole days at offset zero, since the times are appended here: the same day given
// twice covers 00:00:00 to 23:59:59 of that day. The count is read first, then the pages.
asio::awaitable<std::vector<NormalizedOrder>>
ShopifyConnector::fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    // The first orders address below spells out the same status and period again. The two must
    // stay equal, or `total_plataforma` would count a different set of orders than `lidos`.
    const std::string filter = "status=any&created_at_min=" + net::url_escape(date_from) +
                               "T00:00:00-00:00&created_at_max=" + net::url_escape(date_to) +
                               "T23:59:59-00:00";
    // The count endpoint answers how many orders the same filter holds. It only measures the
    // read: when it fails the report goes on, and its coverage says the total is unknown.
    m_coverage = ReadCoverage{};
    // No value means the total is unknown, which differs from 0, a period without orders.
    m_coverage.total_plataforma = std::nullopt;
    try {
        const Json count = co_await session.body(api_root() + "/orders/count.json?" + filter,
                                                 "contagem de pedidos", COUNT_ATTEMPTS);
        if (const Json &n = json_get(count, "count"); n.is_number())
            m_coverage.total_plataforma = json_whole(n);
    } catch (const CredenciaisRecusadasError &) {
        throw; // refused credentials refuse the orders too: that is the report's failure
    } catch (const std::exception &e) {
        // A refusal can also arrive as a permanent API error carrying a status, and is rethrown
        // for the same reason as above. Every other standard exception ends in the warning, and
        // the total stays unknown.
        if (const auto *p = dynamic_cast<const net::PermanentAPIError *>(&e);
            p != nullptr && refuses_credentials(p->status))
            throw;
        std::printf("  [aviso] Shopify: contagem de pedidos nao lida, total desconhecido: %s\n",
                    e.what());
        std::fflush(stdout);
    }
    // The cursor: the first page's address, then each page's next part, sent unchanged.
    std::optional<std::string> url =
        api_root() + "/orders.json?status=any&limit=" + std::to_string(ORDERS_PAGE_LIMIT) +
        "&created_at_min=" + net::url_escape(date_from) +
        "T00:00:00-00:00&created_at_max=" + net::url_escape(date_to) + "T23:59:59-00:00";
    // The page number is ignored because the position is kept in `url`, captured by reference. It
    // is dereferenced unchecked, so the reader may be called again only after a page whose `more`
    // was true. The named local also keeps the captures alive during each awaited read.
    const detail::PageReader next_page = [&](int) -> asio::awaitable<detail::Page> {
        auto pg = co_await _get_page(session, *url, "pedidos");
        url = pg.second;
        co_return page_of(pg, "orders");
    };
    auto orders = co_await detail::read_orders(_orders_cache, "id", session.cb(), next_page,
                                               _normalize_order);
    m_coverage.lidos = static_cast<std::int64_t>(orders.size());
    co_return orders;
}

asio::awaitable<NormalizedDetails>
ShopifyConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    // One read per chunk, with no paging: the limit equals the number of ids asked for, so the
    // answer fits on one page. Without status=any the platform would list only open orders, and
    // closed or cancelled ones would be missing.
    const detail::ChunkReader read_chunk =
        [&](const std::vector<std::string> &chunk) -> asio::awaitable<std::vector<Json>> {
        const Json body = co_await session.body(
            api_root() + "/orders.json?status=any&limit=" + std::to_string(chunk.size()) +
                "&ids=" + detail::join_ids(chunk),
            "detalhes de pedidos");
        const Json &orders = json_list(body, "orders");
        co_return std::vector<Json>(orders.begin(), orders.end());
    };
    auto details =
        co_await detail::read_details(_orders_cache, "id", order_ids, ORDER_IDS_CHUNK_SIZE,
                                      session.cb(), read_chunk, _normalize_detail);
    // Only this field is written, so the totals left by an earlier fetch_orders on the same
    // instance are kept.
    m_coverage.falhas_detalhes = detail::missing_details(order_ids, details);
    co_return details;
}

// Works in three steps: read the whole catalogue, sum the stock levels in batches of inventory
// items, then give each priced variant its quantity. Nothing is returned until all three are done.
asio::awaitable<std::vector<NormalizedStockItem>>
ShopifyConnector::fetch_stock(ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    const ProgressCallback &post = session.cb();
    detail::post_catalogue_start(post);
    std::vector<Variant> variants;
    std::size_t products = 0;
    std::optional<std::string> url =
        api_root() + "/products.json?limit=" + std::to_string(PRODUCTS_PAGE_LIMIT);
    while (url) {
        auto pg = co_await _get_page(session, *url, "catalogo");
        for (const auto &p : json_list(pg.first, "products")) {
            ++products;
            for (auto &v : _extract_variants(p))
                variants.push_back(std::move(v));
        }
        // every variant counts here, priced or not
        detail::post_catalogue_page(post, products, variants.size());
        url = std::move(pg.second);
    }

    // Available units per inventory item, summed over locations.
    post(std::to_string(variants.size()) + " SKUs | Buscando estoque...", std::nullopt);
    // Variants without an inventory item id are left out, so the progress total below can be
    // smaller than the number of SKUs announced above.
    std::vector<std::string> ids;
    for (const auto &v : variants)
        if (!v.inventory_item_id.empty())
            ids.push_back(v.inventory_item_id);
    std::unordered_map<std::string, std::int64_t> totals;
    for (std::size_t i = 0; i < ids.size(); i += INVENTORY_ITEMS_BATCH_SIZE) {
        // The last batch may be short, and std::min keeps its end inside `ids`: 120 ids in batches
        // of 50 would give 50, 50 and 20.
        const std::vector<std::string> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(i),
            ids.begin() +
                static_cast<std::ptrdiff_t>(std::min(ids.size(), i + INVENTORY_ITEMS_BATCH_SIZE)));
        std::optional<std::string> page = api_root() + "/inventory_levels.json?limit=" +
                                          std::to_string(INVENTORY_LEVELS_PAGE_LIMIT) +
                                          "&inventory_item_ids=" + detail::join_ids(chunk);
        // One batch can span several pages, since an item has a level for each location that
        // stocks it.
        while (page) {
            auto pg = co_await _get_page(session, *page, "estoque");
            for (const auto &level : json_list(pg.first, "inventory_levels")) {
                // A level whose `available` is null or not an integer adds 0, and negative levels
                // lower the sum: 5, null and -2 give 3.
                const Json &avail = json_get(level, "available");
                totals[json_text(json_get(level, "inventory_item_id"))] +=
                    avail.is_number_integer() ? avail.get<std::int64_t>() : 0;
            }
            page = std::move(pg.second);
        }
        post("Estoque: " + std::to_string(i + chunk.size()) + "/" + std::to_string(ids.size()) +
                 " SKUs...",
             std::nullopt);
    }

    // Only whether the platform tracks a variant decides between counted and unlimited stock.
    std::vector<NormalizedStockItem> out;
    // Unpriced variants are dropped only here, so they were still counted in the progress messages
    // and asked for in the inventory reads.
    for (auto &v : variants) {
        if (!detail::priced(v.item))
            continue;
        if (v.tracked) {
            // A tracked variant with no inventory item id, or with no level in the answers, is
            // counted as 0 and not treated as unlimited.
            auto it = totals.find(v.inventory_item_id);
            detail::set_counted_stock(
                v.item, v.inventory_item_id.empty() || it == totals.end() ? 0 : it->second);
        } else {
            detail::set_unmanaged_stock(v.item, true);
        }
        out.push_back(std::move(v.item));
    }
    co_return out;
}

// Opens no session and ignores the progress callback. The request description is a temporary that
// lives until the await ends.
asio::awaitable<ConnectionTestResult> ShopifyConnector::test_connection(ProgressCallback) {
    const detail::AccountLabel label = shop_name;
    co_return co_await detail::test_connection_once(connection_test(*this), label);
}

} // namespace morvelta::connectors
