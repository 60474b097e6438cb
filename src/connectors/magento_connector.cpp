/*
 * Reads orders, order details and stock from a Magento store through its REST API and maps the
 * answers to the shared records. fetch_orders fills _orders_cache, and fetch_order_details then
 * requests only the ids that cache lacks, so it also works when called alone. fetch_stock walks
 * the catalogue, replaces configurable products by their children and notes the units whose list
 * record has no stock; _fetch_stock_records looks those up in batches, then one by one. ListPaging
 * decides where the order, product and source-item lists end. The counts of what was read or
 * missed gather in m_coverage, which only fetch_orders resets as a whole, so it has to run before
 * the other two if their counts are to be kept.
 */
#include "connectors/magento_connector.h"

#include "common/rounding.h"
#include "connectors/detail/rest_common.h"
#include "model/json_fields.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "net/retry.h"

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace morvelta::connectors {

namespace {

// A status missing here, such as one a store defined for itself, becomes "other", as "closed" and
// "fraud" do. "holded" is Magento's own spelling and must stay.
const detail::StatusMap STATUS_MAP = {{"complete", "invoiced"},
                                      {"processing", "payment-approved"},
                                      {"pending", "payment-pending"},
                                      {"pending_payment", "payment-pending"},
                                      {"payment_review", "payment-pending"},
                                      {"holded", "handling"},
                                      {"canceled", "canceled"},
                                      {"closed", "other"},
                                      {"fraud", "other"}};

// The keys decide more than the text: _normalize_detail marks an order as lost exactly when its
// status is found here.
const std::map<std::string, std::string, std::less<>> LOSS_LABELS = {
    {"canceled", "Pedido cancelado"}, {"closed", "Pedido reembolsado (nota de credito)"}};

// Attributes every product carries; they say nothing about the variation.
constexpr std::array<std::string_view, 12> COMMON_ATTRIBUTES = {
    "status",       "weight",        "url_key",          "meta_title",
    "visibility",   "description",   "category_ids",     "meta_keyword",
    "tax_class_id", "special_price", "meta_description", "short_description"};

// Magento lists a configurable purchase as two lines, the configurable product and the simple one
// chosen. Skipping the first keeps one shirt from counting as two; a line without a product_type
// is kept.
bool _is_sellable(const Json &line) {
    return json_text(json_get(line, "product_type")) != "configurable";
}

std::string _customer_name(const Json &o) {
    return detail::full_name(json_get(o, "customer_firstname"), json_get(o, "customer_lastname"));
}

NormalizedOrder _normalize_order(const Json &o) {
    // Summed as a double and cut to a whole number only at the end, because Magento quantities may
    // be fractional: 1.5 and 1.5 give 3, where cutting each line would give 2.
    double units = 0;
    for (const auto &line : json_list(o, "items"))
        if (_is_sellable(line))
            units += json_number(json_get(line, "qty_ordered"));
    // Designated initialisers must follow the order in which NormalizedOrder declares its fields,
    // so a new field has to be put in at its own place.
    return {.order_id = json_text(json_get(o, "entity_id")),
            // Magento keeps and answers its times in UTC, without saying so.
            .created_at = detail::utc_stamp(json_text(json_get(o, "created_at"))),
            .customer_name = _customer_name(o),
            .total_items = static_cast<std::int64_t>(units),
            .total_value = to_cents(json_number(json_get(o, "grand_total"))),
            .payment_names = json_text(json_get(json_get(o, "payment"), "method")),
            .status = detail::_normalize_status(STATUS_MAP, json_text(json_get(o, "status"))),
            .changed_at = json_text(json_get(o, "updated_at"))};
}

NormalizedOrderItem _normalize_item(const Json &line) {
    // One Magento product id serves as both sku_id and product_id, while the SKU text goes to
    // `ref`; _normalize_stock_item splits id and SKU the same way.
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
    // Authorisation works by exclusion and capture by inclusion: "holded", or a status unknown
    // here, counts as authorised but not captured, and "pending" as neither.
    d.payment_authorized =
        s != "pending" && s != "pending_payment" && s != "payment_review" && s != "fraud";
    d.payment_captured = s == "processing" || s == "complete";
    for (const auto &line : json_list(o, "items"))
        if (_is_sellable(line))
            d.items.push_back(_normalize_item(line));
    if (auto it = LOSS_LABELS.find(s); it != LOSS_LABELS.end()) {
        d.loss_reason = it->second;
        d.is_lost = true;
    }
    // "fraud" is no key of LOSS_LABELS, so such an order gets the fraud fields without being
    // marked lost above.
    d.is_fraud = s == "fraud";
    d.fraud_type =
        d.is_fraud ? "Pedido sinalizado como suspeita de fraude, aguardando revisao" : "";
    d.fraud_signals_count = d.is_fraud ? 1 : 0;
    return d;
}

const Json &_custom_attr(const Json &item, std::string_view code) {
    // The result is a reference, so a missing attribute needs an object that outlives the call. A
    // value that is found lives inside `item`, which must outlive its use.
    static const Json none;
    for (const auto &a : json_list(item, "custom_attributes"))
        if (json_text(json_get(a, "attribute_code")) == code)
            return json_get(a, "value");
    return none;
}

std::string _variation_from_custom_attributes(const Json &item) {
    std::string out;
    for (const auto &a : json_list(item, "custom_attributes")) {
        const std::string code = json_text(json_get(a, "attribute_code"));
        // Attributes without a code are skipped together with the common ones, since there would
        // be no name to print before the value.
        if (code.empty() || std::find(COMMON_ATTRIBUTES.begin(), COMMON_ATTRIBUTES.end(), code) !=
                                COMMON_ATTRIBUTES.end())
            continue;
        const Json &v = json_get(a, "value");
        std::string value;
        // An attribute with several values arrives as an array, and its elements are joined by
        // commas without blanks.
        if (v.is_array()) {
            for (const auto &e : v)
                value += (value.empty() ? "" : ",") + json_text(e);
        } else {
            value = json_text(v);
        }
        // An empty value is dropped, so no bare "code: " is left in the text.
        if (value.empty())
            continue;
        // A color of 49 and a size of [166, 167] give "color: 49 | size: 166,167", in the order of
        // the answer.
        out += (out.empty() ? "" : " | ") + code + ": " + value;
    }
    return out;
}

// The stock record a product list carries; from 2.3 on the lists leave it out (null then).
const Json &_stock_record(const Json &item) {
    return json_get(json_get(item, "extension_attributes"), "stock_item");
}

// A stock record (the list's, or the legacy stock item's): counted when the platform manages
// the unit's stock, else unlimited or out by `is_in_stock` (in stock when absent).
void _apply_stock_record(NormalizedStockItem &s, const Json &stock) {
    const Json &managed = json_get(stock, "manage_stock");
    // An absent or false manage_stock means unmanaged. With true and a qty of 7 the unit gets 7;
    // with false and is_in_stock false it gets 0; with both fields absent it is unlimited.
    if (!managed.is_null() && !(managed.is_boolean() && !managed.get<bool>())) {
        detail::set_counted_stock(s, json_whole(json_get(stock, "qty")));
    } else {
        const Json &in_stock = json_get(stock, "is_in_stock");
        detail::set_unmanaged_stock(s, in_stock.is_null() || json_truthy(in_stock));
    }
}

NormalizedStockItem _normalize_stock_item(const Json &item, const Json &parent, bool is_child) {
    const double regular = json_number(json_get(item, "price"));
    double effective = regular;
    // The special price may come as a number or as decimal text; text that does not parse leaves
    // the regular price standing. A price of 100 with a special_price of "79.90" gives price 79.9
    // and price_from 100. The effective price also decides whether read_catalogue keeps the unit.
    const Json &special = _custom_attr(item, "special_price");
    if (special.is_number())
        effective = special.get<double>();
    else if (special.is_string())
        if (auto x = parse_decimal(special.get_ref<const std::string &>()))
            effective = *x;
    // The name comes from `parent`, so a child carries the name of its configurable product. For a
    // product sold as itself, fetch_stock passes the same record as both.
    NormalizedStockItem s{.sku_id = json_text(json_get(item, "id")),
                          .name = json_text(json_get(parent, "name")),
                          .reference = json_text(json_get(item, "sku")),
                          .category = "",
                          .variation = is_child ? _variation_from_custom_attributes(item) : "",
                          .url = "",
                          .price = round_decimal(effective, 2),
                          .price_from = round_decimal(regular, 2)};
    // fetch_stock makes the same is_object test to put the unit in `pending`. The two must agree,
    // or the provisional 0 below would stand as if it had been read.
    const Json &stock = _stock_record(item);
    if (stock.is_object())
        _apply_stock_record(s, stock);
    else
        detail::set_counted_stock(s, 0); // until the stock endpoints answer for it
    return s;
}

// The paging state of one list. Magento before 2.4 answers a page past the end with the last
// page again, so besides an empty or short page the list also ends once the ids read reach the
// answer's total_count, or when a page brings nothing new; ids already read are skipped.
class ListPaging {
  public:
    using KeyOf = std::function<std::string(const Json &entry)>;
    explicit ListPaging(std::string id_key)
        : m_key([id_key = std::move(id_key)](const Json &e) {
              return json_text(json_get(e, id_key));
          }) {}
    // For lists whose entries have no single id of their own, such as source items, where the key
    // joins two fields.
    explicit ListPaging(KeyOf key) : m_key(std::move(key)) {}

    /// The entries of `body` not read before in this list, and whether the list goes on.
    detail::Page take(const Json &body) {
        const Json &items = json_list(body, "items");
        detail::Page page;
        for (const auto &e : items)
            if (m_seen.insert(m_key(e)).second)
                page.entries.push_back(e);
        // an empty page, or one that only repeats what was read, ends the list
        page.ended = page.entries.empty();
        const Json &total = json_get(body, "total_count");
        // Fullness is judged on the raw page, not on the new entries, so a full page with a few
        // repeats does not end the list. With pages of 100 and a total_count of 200, the second
        // page brings m_seen to 200 and no third is requested; without a numeric total_count the
        // other two tests decide alone.
        page.more =
            items.size() >= static_cast<std::size_t>(MagentoConnector::PAGE_SIZE) &&
            !page.entries.empty() &&
            !(total.is_number() && static_cast<double>(m_seen.size()) >= total.get<double>());
        return page;
    }

  private:
    KeyOf m_key;
    // Grows over the whole list, so each list needs a ListPaging of its own; one used again would
    // drop entries as already read.
    std::unordered_set<std::string> m_seen;
};

// Magento joins filter groups by AND and the filters inside one group by OR. The two date limits
// therefore need separate groups, F0 and F1.
constexpr std::string_view F0 = "searchCriteria[filter_groups][0][filters][0]";
constexpr std::string_view F1 = "searchCriteria[filter_groups][1][filters][0]";

// `valid` and timeout_is_network_error keep their defaults: only 200 proves the credentials, and a
// time-out leaves test_connection as an exception.
detail::ConnectionTest connection_test(const MagentoConnector &c) {
    return {.platform = "magento",
            .url = c.api_root() + "/store/storeConfigs",
            .headers = c.request_headers(),
            .timeout_s = c.timeout_s,
            .refusals = {{404, "URL da loja nao encontrada (verifique base_url)."}},
            .unexpected = "Resposta inesperada do Magento",
            .refusal = c.address_refusal()};
}

} // namespace

MagentoConnector::MagentoConnector(MagentoCredentials credentials, int timeout_s)
    : RestConnector(timeout_s), credentials(std::move(credentials)) {}

// A base_url without a scheme is judged as plain http. Both the sessions and the connection test
// take this refusal, so it is applied before the bearer token is sent.
std::optional<std::string> MagentoConnector::address_refusal() const {
    return detail::refuse_insecure_address(credentials.base_url, "http", MAGENTO_HTTP_RECUSADO);
}

net::HeaderList MagentoConnector::request_headers() const {
    return {{"Authorization", "Bearer " + credentials.access_token},
            {"Accept", "application/json"}};
}

std::string MagentoConnector::api_root() const {
    return detail::store_address(credentials.base_url) + "/rest/V1";
}

std::string MagentoConnector::children_path(std::string_view sku) {
    // A SKU may hold a slash or a blank; unescaped, "A/B" would become two path segments and name
    // another resource.
    return "/configurable-products/" + net::url_escape(sku) + "/children";
}

asio::awaitable<std::vector<NormalizedOrder>>
MagentoConnector::fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    // The "+" stands for a blank in the query, so 2024-03-01 to 2024-03-31 asks for created_at
    // from "2024-03-01 00:00:00" to "2024-03-31 23:59:59", with both days included.
    const std::string filters = std::string(F0) + "[field]=created_at&" + std::string(F0) +
                                "[value]=" + net::url_escape(date_from) + "+00:00:00&" +
                                std::string(F0) + "[condition_type]=from&" + std::string(F1) +
                                "[field]=created_at&" + std::string(F1) +
                                "[value]=" + net::url_escape(date_to) + "+23:59:59&" +
                                std::string(F1) + "[condition_type]=to";
    ListPaging paging("entity_id");
    // Reset before the first request, so a read that fails halfway does not leave the counts of an
    // earlier one. This also clears the detail and stock failures.
    m_coverage = ReadCoverage{};
    // Captures the session, the filters and `paging` by reference. That holds because read_orders
    // is awaited to its end while these locals are alive, and `paging` must outlast the single
    // call to remember earlier pages.
    const detail::PageReader next_page = [&](int page) -> asio::awaitable<detail::Page> {
        const Json body =
            co_await session.body(api_root() + "/orders?" + filters +
                                      "&searchCriteria[pageSize]=" + std::to_string(PAGE_SIZE) +
                                      "&searchCriteria[currentPage]=" + std::to_string(page),
                                  "pedidos");
        // total_count: the orders the whole search holds, as the first page counts them.
        if (page == 1)
            m_coverage.total_plataforma = json_whole(json_get(body, "total_count"));
        co_return paging.take(body);
    };
    auto orders = co_await detail::read_orders(_orders_cache, "entity_id", session.cb(), next_page,
                                               _normalize_order);
    // Set only after the whole read succeeded; together with total_plataforma it shows how many
    // orders did not arrive.
    m_coverage.lidos = static_cast<std::int64_t>(orders.size());
    co_return orders;
}

asio::awaitable<NormalizedDetails>
MagentoConnector::fetch_order_details(std::vector<std::string> order_ids, ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    const detail::ChunkReader read_chunk =
        [&](const std::vector<std::string> &chunk) -> asio::awaitable<std::vector<Json>> {
        // The page size equals the number of ids asked for, so one page holds the whole chunk and
        // no paging is needed.
        const Json body = co_await session.body(
            api_root() + "/orders?" + std::string(F0) + "[field]=entity_id&" + std::string(F0) +
                "[value]=" + detail::join_ids(chunk) + "&" + std::string(F0) +
                "[condition_type]=in" + "&searchCriteria[pageSize]=" + std::to_string(chunk.size()),
            "detalhes de pedidos");
        const Json &items = json_list(body, "items");
        co_return std::vector<Json>(items.begin(), items.end());
    };
    auto details =
        co_await detail::read_details(_orders_cache, "entity_id", order_ids, ORDER_IDS_CHUNK_SIZE,
                                      session.cb(), read_chunk, _normalize_detail);
    // Ids that were asked for but not answered raise no error; they are only counted here.
    m_coverage.falhas_detalhes = detail::missing_details(order_ids, details);
    co_return details;
}

namespace {

// The multi-source inventory of one batch of SKUs: SKU -> units in the sources that sell it
// (a source marked out of stock adds none). A SKU without any source item is missing. Nothing
// when the batch could not be read; `status` then holds the last status (404: the store has no
// multi-source inventory).
asio::awaitable<std::optional<std::unordered_map<std::string, double>>>
_read_source_items(detail::Session &session, const std::string &root,
                   const std::vector<std::string> &skus, const std::string &label, int &status) {
    // A SKU has one entry for each source that holds it, so the key needs the source too; by SKU
    // alone, the second source would be skipped as a repeat.
    ListPaging paging([](const Json &e) {
        return json_text(json_get(e, "sku")) + '\n' + json_text(json_get(e, "source_code"));
    });
    std::unordered_map<std::string, double> units;
    for (int page = 1;; ++page) {
        const auto body = co_await session.item(
            root + "/inventory/source-items?" + std::string(F0) + "[field]=sku&" + std::string(F0) +
                "[value]=" + detail::join_ids(skus) + "&" + std::string(F0) +
                "[condition_type]=in&searchCriteria[pageSize]=" +
                std::to_string(MagentoConnector::PAGE_SIZE) +
                "&searchCriteria[currentPage]=" + std::to_string(page),
            label, status);
        // A failure on a later page also discards the sums so far, so a partial total is never
        // passed on as the stock.
        if (!body)
            co_return std::nullopt;
        const detail::Page got = paging.take(*body);
        for (const auto &e : got.entries) {
            // The entry is created before the status is looked at, so a SKU whose sources are all
            // out of stock is present with 0 and not missing. Sources of 5 units with status 1 and
            // 3 units with status 0 give 5.
            double &n = units[json_text(json_get(e, "sku"))];
            const Json &st = json_get(e, "status");
            if (st.is_null() || json_whole(st) == 1)
                n += json_number(json_get(e, "quantity"));
        }
        if (!got.more)
            break;
    }
    co_return units;
}

void post_stock_progress(const ProgressCallback &cb, std::size_t done, std::size_t n) {
    cb("Estoque: " + std::to_string(done) + "/" + std::to_string(n) + " SKUs...", std::nullopt);
}

} // namespace

// Fills in the stock of the pending units in place, in two passes: batches against the
// multi-source inventory, then a queue of single SKUs against the legacy stock items. Units
// outside `pending` keep what their list record said. Every pending unit ends with a stock that
// was read or with stock_unread set, and the result is the number of the latter.
asio::awaitable<std::int64_t>
MagentoConnector::_fetch_stock_records(detail::Session &session,
                                       std::vector<NormalizedStockItem> &units,
                                       const std::unordered_set<std::string> &pending) {
    // SKU -> the units it stands for (one SKU may be the child of two configurable products).
    std::vector<std::string> skus;
    // Holds positions in `units`, so that vector must not be reordered or resized during this
    // call. If units 0 and 3 share a SKU, it is requested once and the answer is written to both.
    std::unordered_map<std::string, std::vector<std::size_t>> units_of;
    std::vector<std::size_t> without_sku;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!pending.count(units[i].sku_id))
            continue;
        const std::string &sku = units[i].reference;
        if (sku.empty()) {
            without_sku.push_back(i);
            continue;
        }
        auto &list = units_of[sku];
        // An empty list means the SKU is met for the first time; the test has to come before the
        // push_back below.
        if (list.empty())
            skus.push_back(sku);
        list.push_back(i);
    }
    // Counts units, not SKUs: an unreadable SKU shared by two units adds 2.
    std::int64_t failed = 0;
    auto fail = [&](const std::vector<std::size_t> &idx) {
        for (std::size_t i : idx) {
            // The 0 alone would look like a real sell-out; stock_unread is what tells them apart.
            detail::set_counted_stock(units[i], 0);
            units[i].stock_unread = true;
            ++failed;
        }
    };
    fail(without_sku); // a unit without a SKU cannot be asked for
    if (skus.empty())
        co_return failed;

    const ProgressCallback &cb = session.cb();
    const std::size_t n = skus.size();
    cb(std::to_string(n) + " SKUs | Buscando estoque...", std::nullopt);
    const std::string root = api_root();
    // SKUs read from their own legacy stock item, each with the batch it comes from when that
    // batch failed after all its attempts (NO_BATCH otherwise).
    constexpr std::size_t NO_BATCH = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string, std::size_t>> one_by_one;
    // Only queues the SKUs; their requests are sent after the last batch.
    auto read_alone = [&](const std::vector<std::string> &list, std::size_t from_batch) {
        for (const auto &sku : list)
            one_by_one.emplace_back(sku, from_batch);
    };
    bool multi_source = true;
    std::size_t done = 0;
    for (std::size_t b = 0; b < n; b += STOCK_SKUS_BATCH_SIZE) {
        const std::size_t end = std::min(n, b + STOCK_SKUS_BATCH_SIZE);
        const std::vector<std::string> batch(skus.begin() + static_cast<std::ptrdiff_t>(b),
                                             skus.begin() + static_cast<std::ptrdiff_t>(end));
        // After one 404 the remaining batches go straight to the queue, without a request that
        // would fail the same way.
        if (!multi_source) {
            read_alone(batch, NO_BATCH);
            continue;
        }
        int status = 0;
        const auto got = co_await _read_source_items(
            session, root, batch, "estoque " + std::to_string(b + 1) + "-" + std::to_string(end),
            status);
        if (!got) {
            // 404: no multi-source inventory in this store; 400: the filter was refused (a SKU
            // the "in" list cannot carry); otherwise the batch failed after all its attempts,
            // maybe for one SKU the store cannot serve. Each SKU is then read on its own.
            multi_source = status != 404;
            // `b`, the position of the batch's first SKU, is unique and so names the batch. After
            // a 404 or 400 the mark is NO_BATCH, because the store did answer; those SKUs are all
            // asked for, whatever fails.
            read_alone(batch, status == 404 || status == 400 ? NO_BATCH : b);
        } else {
            for (const auto &sku : batch) {
                auto it = got->find(sku);
                if (it == got->end()) {
                    one_by_one.emplace_back(sku, NO_BATCH); // in no source: its own stock item
                    continue;                               // tells why
                }
                // The sources are summed first and the total is then cut to whole units, so 1.5
                // and 1.2 give 2.
                for (std::size_t i : units_of[sku])
                    detail::set_counted_stock(units[i], static_cast<std::int64_t>(it->second));
                // Only SKUs settled here are counted; queued ones are counted in the second loop,
                // so `done` reaches `n` at its end.
                ++done;
            }
        }
        post_stock_progress(cb, done, n);
    }
    // A failed batch's SKUs read alone stop being asked for after GIVE_UP_AFTER failures in a
    // row that were not the store's answer for that SKU (a store that went down would
    // otherwise cost the attempts of each of its SKUs).
    constexpr int GIVE_UP_AFTER = 3;
    std::size_t failing_batch = NO_BATCH;
    int failures_in_a_row = 0;
    for (std::size_t k = 0; k < one_by_one.size(); ++k) {
        const auto &[sku, from_batch] = one_by_one[k];
        // SKUs of one batch stand together in the queue, so a change of mark means another batch,
        // which gets a fresh count.
        if (from_batch != failing_batch) {
            failing_batch = from_batch;
            failures_in_a_row = 0;
        }
        // If the store goes down during a batch of 50, three SKUs use up their six attempts each
        // and the other 47 are marked unread without a request: 18 requests instead of 300.
        if (from_batch != NO_BATCH && failures_in_a_row >= GIVE_UP_AFTER) {
            fail(units_of[sku]);
        } else {
            int status = 0;
            const auto record = co_await session.item(root + "/stockItems/" + net::url_escape(sku),
                                                      "estoque sku " + sku, status);
            // An answer that is not an object, such as an empty body, counts as a failed read.
            if (record && record->is_object()) {
                for (std::size_t i : units_of[sku])
                    _apply_stock_record(units[i], *record);
                failures_in_a_row = 0;
            } else {
                fail(units_of[sku]);
                // A permanent status is the store's answer about this one SKU: it neither adds to
                // the count nor resets it. Only a record that was read sets it back to 0.
                if (!net::is_permanent_status(status))
                    ++failures_in_a_row;
            }
        }
        ++done;
        // Posts after every 50 SKUs and after the last one, so the final count is always shown.
        if ((k + 1) % 50 == 0 || k + 1 == one_by_one.size())
            post_stock_progress(cb, done, n);
    }
    if (failed > 0)
        cb("Estoque: " + std::to_string(n) + "/" + std::to_string(n) + " SKUs \u2014 " +
               std::to_string(failed) + " sem leitura de estoque (marcados na planilha)",
           std::nullopt);
    co_return failed;
}

asio::awaitable<std::vector<NormalizedStockItem>>
MagentoConnector::fetch_stock(ProgressCallback cb) {
    detail::Session session = detail::open_session(*this, std::move(cb));
    ListPaging paging("id");
    // Units whose list record lacks the stock record (every unit from 2.3 on).
    std::unordered_set<std::string> pending;
    const detail::PageReader next_page = [&](int page) -> asio::awaitable<detail::Page> {
        co_return paging.take(co_await session.body(
            api_root() + "/products?searchCriteria[pageSize]=" + std::to_string(PAGE_SIZE) +
                "&searchCriteria[currentPage]=" + std::to_string(page),
            "catalogo"));
    };
    const detail::UnitReader units_of =
        [&](const Json &p) -> asio::awaitable<std::vector<NormalizedStockItem>> {
        std::vector<NormalizedStockItem> units;
        auto add = [&](const Json &item, bool is_child) {
            units.push_back(_normalize_stock_item(item, p, is_child));
            if (!_stock_record(item).is_object())
                pending.insert(units.back().sku_id);
        };
        // Any other type is sold as itself and gives one unit.
        if (json_text(json_get(p, "type_id")) != "configurable") {
            add(p, false);
            co_return units;
        }
        // The simple products a configurable one is sold as.
        const std::string sku = json_text(json_get(p, "sku"));
        // Read with `body`, not `item`: a failure here ends the whole stock read instead of
        // silently leaving the children out. It costs one request for each configurable product.
        const Json children =
            co_await session.body(api_root() + children_path(sku), "filhos de " + sku);
        // An answer without a list gives no units, though the product still counts in the progress
        // message.
        if (children.is_array())
            for (const auto &c : children)
                add(c, true);
        co_return units;
    };
    auto units = co_await detail::read_catalogue(session.cb(), next_page, units_of);
    // Cleared first, so a catalogue with no pending units, or a stock read that throws, does not
    // keep an earlier count.
    m_coverage.falhas_estoque = 0;
    // `pending` may still name units that read_catalogue dropped for lack of a price;
    // _fetch_stock_records goes through `units`, so no request is made for those.
    if (!pending.empty())
        m_coverage.falhas_estoque = co_await _fetch_stock_records(session, units, pending);
    co_return units;
}

asio::awaitable<ConnectionTestResult> MagentoConnector::test_connection(ProgressCallback) {
    const std::string base_url = credentials.base_url;
    // Copies base_url, so the label does not depend on the connector. The answer's body is not
    // used: the account is shown by its address as it was registered.
    const detail::AccountLabel label = [base_url](const net::Response &) {
        return std::optional<std::string>(base_url);
    };
    co_return co_await detail::test_connection_once(connection_test(*this), label);
}

} // namespace morvelta::connectors
