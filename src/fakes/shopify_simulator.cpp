/*
 * Builds a repeatable Shopify store in memory and answers Admin REST requests about it over a
 * loopback server. The constructor seeds products, variants, stock levels and orders from one
 * random generator, then installs the routes; products come first because the orders buy their
 * variants. A list request passes the token check, gets its filters from the query or from a
 * stored cursor, has the matching records selected, and receives one slice plus Link headers
 * leading to the neighbouring pages. One mutex covers the records, the cursor table and the token,
 * since the setters can replace them while requests are being answered.
 */
#include "fakes/shopify_simulator.h"

#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace morvelta::fakes {

using namespace simulador::detail;

namespace {

// The version segment is a pattern, so any version written as four digits, a dash and two digits
// reaches the same handlers, and the answers do not vary with it.
constexpr const char *API_PREFIX = "/admin/api/[0-9]{4}-[0-9]{2}";
// A larger `limit` is lowered to this value rather than refused, while too many inventory ids are
// answered with a 400.
constexpr std::size_t MAX_LIMIT = 250;
constexpr std::size_t MAX_INVENTORY_IDS = 50;

// PRODUTOS and TIPOS are read with the same index, taken modulo the length of PRODUTOS, so a title
// added here needs its type at the same position there, or the read runs past the end of TIPOS.
const char *const PRODUTOS[] = {
    "Camiseta Basica Algodao", "Calca Jeans Slim",    "Tenis Corrida Leve",
    "Moletom Canguru",         "Bone Aba Curva",      "Mochila Urbana 20L",
    "Vestido Midi Floral",     "Jaqueta Corta-Vento", "Meia Cano Alto (3 pares)",
    "Bermuda Sarja",           "Sandalia Rasteira",   "Oculos de Sol Aviador"};
const char *const TIPOS[] = {"Camisetas",  "Calcas",   "Calcados", "Moletons",
                             "Acessorios", "Bolsas",   "Vestidos", "Jaquetas",
                             "Meias",      "Bermudas", "Calcados", "Acessorios"};
// Sizes and colours are indexed modulo 4 in seed_variant; changing the length of either list means
// changing that divisor too.
const char *const TAMANHOS[] = {"P", "M", "G", "GG"};
const char *const CORES[] = {"Preto", "Branco", "Azul", "Verde"};

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]" (no offset: UTC).
std::optional<std::int64_t> instant(const std::string &s) {
    // The time parts start at zero, so a bare date such as "2024-03-01" is read as midnight.
    int y, mo, d, h = 0, mi = 0, se = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3)
        return std::nullopt;
    std::size_t pos = 10;
    if (s.size() >= 19 && (s[10] == 'T' || s[10] == ' ')) {
        if (std::sscanf(s.c_str() + 11, "%2d:%2d:%2d", &h, &mi, &se) != 3)
            return std::nullopt;
        pos = 19;
    }
    // Fractions of a second are skipped, not rounded: 09:00:00.900 gives the same instant as
    // 09:00:00. This also leaves `pos` on the offset sign, if there is one.
    while (pos < s.size() && (s[pos] == '.' || std::isdigit(static_cast<unsigned char>(s[pos]))))
        ++pos;
    std::int64_t offset = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below. For
        // 09:00:00-03:00 it is -10800, and subtracting it gives 12:00:00 UTC. A trailing Z has no
        // sign and leaves it at zero.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    }
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * DAY_S +
           h * 3600 + mi * 60 + se - offset;
}

// The instant written as the store shows it, in its zone (UTC-3): 2024-03-01T09:00:00-03:00.
std::string local_time(std::int64_t epoch_utc) {
    // The clock is moved back three hours and the suffix states that same shift, so instant()
    // reads the text back as the original epoch. Changing one without the other would move the
    // seeded orders in time.
    return stamp_of(epoch_utc - 3 * 3600, 'T') + "-03:00";
}

FakeResponse json_answer(const Json &body) { return FakeResponse::json(body.dump()); }

FakeResponse shopify_error(int status, const std::string &text) {
    return FakeResponse::json(Json{{"errors", text}}.dump(), status);
}

// The cursor of one listing: which resource, the filters of its first request and where the
// next page starts. Shopify's page_info is opaque to clients; ours is a key into this table.
// A variant the seeded orders can buy.
struct VariantRef {
    // `price` keeps the text served in the product, so an order line shows exactly the same
    // amount; seed_lines turns it back into cents for the total.
    std::int64_t product_id, variant_id;
    std::string product_title, variant_title, sku, price;
};

// The filters are stored because a request with page_info may not repeat them. `offset` counts
// records after filtering, not positions in the whole store. Entries stay in the table once made,
// so a page link can be followed again.
struct Cursor {
    std::string resource;
    std::multimap<std::string, std::string> filters;
    std::size_t offset = 0;
};

} // namespace

struct ShopifySimulator::Impl {
    ShopifySimulatorOptions opts;
    FakeServer server;
    // Mutable so that const methods such as check_auth can lock it. It is not recursive: code that
    // already holds it must not call anything that locks it again.
    mutable std::mutex mu;
    std::vector<Json> orders, products, levels;
    std::map<std::string, Cursor> cursors;
    long next_cursor = 1;

    void seed();
    void seed_product(MersenneRng &rng, int i, std::vector<VariantRef> &refs);
    Json seed_variant(MersenneRng &rng, int i, int v, int nvar, std::int64_t base,
                      const std::string &title, std::vector<VariantRef> &refs);
    Json seed_lines(MersenneRng &rng, int i, const std::vector<VariantRef> &refs,
                    std::int64_t &total_cents);
    void seed_order(MersenneRng &rng, int i, std::int64_t start,
                    const std::vector<VariantRef> &refs);
    std::optional<FakeResponse> check_auth(const FakeRequest &req) const;
    FakeResponse list(const FakeRequest &req, const std::string &resource);
    // Expects the caller to hold `mu` and does not lock it itself; both list() and the count route
    // take the lock before calling.
    std::vector<Json> select(const std::string &resource,
                             const std::multimap<std::string, std::string> &f) const;
    void install_routes();
};

namespace {

// A seeded order's financial and fulfilment state, by the first of these thresholds its roll
// (0-99) is under; from 88 on the order is also cancelled.
struct OrderState {
    // `below` is an exclusive upper bound, so the table must stay in ascending order and end at
    // 100 for every roll to find a row. Rolls 0-44 are paid and fulfilled, 45-64 paid but
    // unfulfilled, 65-74 pending, and so on.
    int below;
    const char *financial;
    bool fulfilled;
};
constexpr OrderState ORDER_STATES[] = {{45, "paid", true},      {65, "paid", false},
                                       {75, "pending", false},  {80, "partially_paid", false},
                                       {85, "refunded", false}, {90, "voided", false},
                                       {100, "paid", false}};
// The cut falls inside the voided band: rolls 88 and 89 are voided and cancelled, while 90-99
// start as paid and are turned into refunded by seed_order.
constexpr int CANCELLED_FROM = 88;
const char *const CANCEL_REASONS[] = {"customer", "fraud", "inventory", "declined", "other"};

// The address the buyer of order `i` landed on, with the campaign's UTM parameters when it had
// one.
Json landing_site(int i) {
    const Attribution *a = attribution_of(i);
    if (!a)
        return "/";
    std::string q = std::string("/?utm_source=") + a->source + "&utm_medium=" + a->medium;
    // Tests the first character, not the pointer: an empty campaign string leaves utm_campaign
    // out, and the field must point to a string whenever there is an attribution.
    if (*a->campaign_in_query)
        q += std::string("&utm_campaign=") + a->campaign_in_query;
    return q;
}

} // namespace

// Variant `v` of `nvar` of product `i`, with its inventory levels at one or two locations.
Json ShopifySimulator::Impl::seed_variant(MersenneRng &rng, int i, int v, int nvar,
                                          std::int64_t base, const std::string &title,
                                          std::vector<VariantRef> &refs) {
    // A product has at most four variants, so `i * 10 + v` cannot collide between products.
    // Product 7, variant 2 gets variant id 45000000072 and inventory item id 47000000072.
    const std::int64_t pid = 8'100'000'000 + i;
    const std::int64_t vid = 45'000'000'000 + i * 10 + v;
    const std::int64_t item = 47'000'000'000 + i * 10 + v;
    // A lone variant takes the title "Default Title", which seed_lines looks for to leave the
    // variant out of the line name. Otherwise size and colour are combined: product 1, variant 2
    // becomes "G / Verde".
    const std::string vt =
        nvar == 1 ? "Default Title" : std::string(TAMANHOS[v % 4]) + " / " + CORES[(i + v) % 4];
    const std::string sku = "SH-" + std::to_string(1000 + i) + "-" + std::to_string(v + 1);
    // The draws here and below share one generator, so adding, removing or reordering a draw
    // changes the data that follows it for the same seed.
    const bool brinde = rng.roll(25) == 0; // a free gift, not for sale
    const std::string price = brinde ? "0.00" : money(base);
    const bool tracked = rng.roll(5) != 0;
    // About one variant in three has a compare-at price, 10.00 to 39.90 above the base; the others
    // carry null.
    Json compare = rng.roll(3) == 0 ? Json(money(base + 1000 + 10 * rng.roll(300))) : Json(nullptr);
    Json variant = {{"id", vid},
                    {"product_id", pid},
                    {"title", vt},
                    {"price", price},
                    {"sku", sku},
                    {"compare_at_price", compare},
                    {"inventory_policy", rng.roll(4) == 0 ? "continue" : "deny"},
                    {"inventory_item_id", item},
                    {"inventory_management", tracked ? Json("shopify") : Json(nullptr)},
                    {"inventory_quantity", 0}};
    // The quantity written as 0 above is filled in once the levels are drawn, so a seeded
    // variant's `inventory_quantity` equals the sum of `available` over its locations.
    int total = 0;
    const int nloc = 1 + rng.roll(2);
    for (int l = 0; l < nloc; ++l) {
        // One level in six is zero; the others run from -2 to 37, so consumers also meet negative
        // stock.
        const int avail = rng.roll(6) == 0 ? 0 : rng.roll(40) - 2;
        total += avail;
        levels.push_back({{"inventory_item_id", item},
                          {"location_id", 60'000'000 + l},
                          {"available", avail},
                          {"updated_at", "2024-02-28T10:00:00-03:00"}});
    }
    variant["inventory_quantity"] = total;
    // Gifts stay in the catalogue and have stock levels, but are kept out of `refs`, so no seeded
    // order contains a zero-priced line.
    if (!brinde)
        refs.push_back({pid, vid, title, vt, sku, price});
    return variant;
}

void ShopifySimulator::Impl::seed_product(MersenneRng &rng, int i, std::vector<VariantRef> &refs) {
    const int np = static_cast<int>(std::size(PRODUTOS));
    // When the titles run out they start again with a line number, which keeps them distinct:
    // product 13 is "Calca Jeans Slim Linha 2".
    const std::string title =
        std::string(PRODUTOS[i % np]) + (i >= np ? " Linha " + std::to_string(i / np + 1) : "");
    const int nvar = 1 + rng.roll(4);
    // Base price in cents, from 29.90 to 299.80, shared by the product's variants.
    const std::int64_t base = 2990 + 10 * rng.roll(2700);
    Json variants = Json::array();
    // Besides returning the variant, each call appends its stock levels to `levels` and, when it
    // is for sale, its reference to `refs`.
    for (int v = 0; v < nvar; ++v)
        variants.push_back(seed_variant(rng, i, v, nvar, base, title, refs));
    products.push_back({{"id", 8'100'000'000 + i},
                        {"title", title},
                        {"body_html", "<p>" + title + "</p>"},
                        {"vendor", "Morvelta Demo"},
                        {"product_type", TIPOS[i % np]},
                        {"handle", slug(title)},
                        {"status", "active"},
                        {"variants", variants}});
}

// The lines of order `i`, adding their value to `total_cents`.
Json ShopifySimulator::Impl::seed_lines(MersenneRng &rng, int i,
                                        const std::vector<VariantRef> &refs,
                                        std::int64_t &total_cents) {
    Json lines = Json::array();
    const int nl = 1 + rng.roll(3);
    for (int l = 0; l < nl; ++l) {
        // Variants are picked with replacement, so one order can hold the same variant on two
        // lines. The line ids still differ.
        const auto &r = rng.pick(refs);
        const int qty = 1 + (rng.roll(4) == 0 ? 1 : 0);
        // The total is added up in whole cents from the served price text, so `total_price`
        // matches the sum of the lines without floating-point rounding.
        total_cents += qty * cents_of(r.price);
        const bool plain = r.variant_title == "Default Title";
        lines.push_back(
            {{"id", 13'000'000'000 + i * 10 + l},
             {"name", plain ? r.product_title : r.product_title + " - " + r.variant_title},
             {"title", r.product_title},
             {"sku", r.sku},
             {"variant_id", r.variant_id},
             {"product_id", r.product_id},
             {"quantity", qty},
             {"price", r.price},
             {"variant_title", plain ? Json(nullptr) : Json(r.variant_title)}});
    }
    return lines;
}

void ShopifySimulator::Impl::seed_order(MersenneRng &rng, int i, std::int64_t start,
                                        const std::vector<VariantRef> &refs) {
    const std::int64_t when = start + order_offset(i, opts.order_count, opts.days, rng);
    const Buyer buyer = draw_buyer(rng, i);
    // A guest order has a null `customer` but keeps the buyer's address in `email` and
    // `contact_email`.
    const bool guest = rng.roll(7) == 0;
    std::int64_t total_cents = 0;
    Json lines = seed_lines(rng, i, refs, total_cents);
    const int roll = rng.roll(100);
    // Dereferenced without checking for the end because the last threshold is 100 and the roll is
    // at most 99.
    const OrderState &state = *std::find_if(std::begin(ORDER_STATES), std::end(ORDER_STATES),
                                            [roll](const OrderState &s) { return roll < s.below; });
    std::string fin = state.financial;
    Json fulfil = state.fulfilled ? Json("fulfilled") : Json(nullptr);
    Json cancelled = nullptr, reason = nullptr;
    if (roll >= CANCELLED_FROM) {
        cancelled = local_time(when + 7200);
        reason = CANCEL_REASONS[rng.roll(5)];
        // A cancelled order does not stay paid. A roll of 95 picks the last row, so it ends up
        // refunded, unfulfilled and cancelled two hours after it was placed.
        if (fin == "paid")
            fin = "refunded";
    }
    Json customer = guest ? Json(nullptr)
                          : Json{{"id", 6'500'000'000 + rng.roll(40)},
                                 {"first_name", buyer.first},
                                 {"last_name", buyer.last},
                                 {"email", buyer.email}};
    orders.push_back({{"id", 5'600'000'000 + i},
                      {"name", "#" + std::to_string(1001 + i)},
                      {"created_at", local_time(when)},
                      {"updated_at", local_time(when)},
                      {"email", buyer.email},
                      {"contact_email", buyer.email},
                      {"currency", "BRL"},
                      {"total_price", money(total_cents)},
                      {"payment_gateway_names",
                       rng.roll(3) == 0 ? Json::array({"Pix"}) : Json::array({"shopify_payments"})},
                      {"financial_status", fin},
                      {"fulfillment_status", fulfil},
                      {"cancelled_at", cancelled},
                      {"cancel_reason", reason},
                      {"customer", customer},
                      {"landing_site", landing_site(i)},
                      {"line_items", lines}});
}

// Runs from the constructor, before the server is started, and so fills the records without
// locking.
void ShopifySimulator::Impl::seed() {
    MersenneRng rng(opts.seed);
    std::vector<VariantRef> refs;
    for (int i = 0; i < opts.product_count; ++i)
        seed_product(rng, i, refs);
    // The period starts at local midnight, 03:00 UTC. If `first_day` cannot be read, it starts at
    // the epoch instead.
    const auto start = instant(opts.first_day + "T00:00:00-03:00").value_or(0);
    // With no products, or if all the variants came out as gifts, there is nothing to buy and the
    // store is left without orders.
    for (int i = 0; i < opts.order_count && !refs.empty(); ++i)
        seed_order(rng, i, start, refs);
}

std::optional<FakeResponse> ShopifySimulator::Impl::check_auth(const FakeRequest &req) const {
    // The token is compared under the lock because set_access_token can change it between
    // requests. An empty result lets the request go on to its route.
    std::lock_guard lock(mu);
    if (req.header("X-Shopify-Access-Token") == opts.access_token)
        return std::nullopt;
    return shopify_error(401, "[API] Invalid API key or access token (unrecognized login or "
                              "wrong password)");
}

std::vector<Json>
ShopifySimulator::Impl::select(const std::string &resource,
                               const std::multimap<std::string, std::string> &f) const {
    auto get = [&](const char *k) -> std::optional<std::string> {
        auto it = f.find(k);
        if (it == f.end())
            return std::nullopt;
        return it->second;
    };
    std::vector<Json> out;
    if (resource == "orders") {
        std::set<std::string> ids;
        if (auto v = get("ids"))
            for (auto &id : split_commas(*v))
                ids.insert(id);
        // A date that cannot be read counts as no bound, so the listing is then not limited on
        // that side instead of being refused.
        const auto bound = [&](const char *k) -> std::optional<std::int64_t> {
            auto v = get(k);
            return v ? instant(*v) : std::nullopt;
        };
        // Both bounds are inclusive and compared as instants, so offsets may differ: a minimum of
        // 12:00:00Z keeps an order created at 09:00:00-03:00.
        const auto min = bound("created_at_min");
        const auto max = bound("created_at_max");
        // Without a status, cancelled orders are left out, as with "open". A value other than
        // "open" or "cancelled", such as "any", keeps both kinds.
        const auto status = get("status").value_or("open");
        for (const auto &o : orders) {
            // The presence of `ids` switches this filter on, even if the parameter is empty. It is
            // combined with the dates and the status, so a cancelled order asked for by id is
            // still left out by default.
            if (get("ids") && !ids.count(text_of(o["id"])))
                continue;
            const auto t = instant(o.value("created_at", ""));
            // Once a bound is given, an order without a readable creation time is dropped, since
            // it cannot be placed inside the period.
            if (min && (!t || *t < *min))
                continue;
            if (max && (!t || *t > *max))
                continue;
            const bool closed = !o["cancelled_at"].is_null();
            if (status == "open" && closed)
                continue;
            if (status == "cancelled" && !closed)
                continue;
            out.push_back(o);
        }
    } else if (resource == "products") {
        // Products are not filtered; query parameters other than those for paging have no effect
        // on them.
        out = products;
    } else if (resource == "inventory_levels") {
        std::set<std::string> ids;
        for (auto &id : split_commas(get("inventory_item_ids").value_or("")))
            ids.insert(id);
        // An item yields one record per location, so the page limit counts levels, not item ids.
        // Ids repeated in the request do not repeat their levels.
        for (const auto &l : levels)
            if (ids.count(text_of(l["inventory_item_id"])))
                out.push_back(l);
    }
    return out;
}

FakeResponse ShopifySimulator::Impl::list(const FakeRequest &req, const std::string &resource) {
    std::size_t limit = 50;
    if (auto l = req.param("limit")) {
        try {
            // Zero becomes 1 and 1000 becomes 250; text that is not a number throws and is
            // answered with a 400.
            limit = std::clamp<std::size_t>(std::stoul(*l), 1, MAX_LIMIT);
        } catch (const std::exception &) {
            return shopify_error(400, "limit - Invalid value");
        }
    }
    Cursor cur;
    if (auto pi = req.param("page_info")) {
        // A cursor request may carry only limit and fields; Shopify refuses any filter beside it.
        for (const auto &[k, v] : req.params)
            if (k != "page_info" && k != "limit" && k != "fields")
                return shopify_error(400, "page_info - Invalid value for parameter " + k);
        // This lock ends with the branch, before the selection below takes the same mutex. The
        // cursor is copied out so that it can be used after the release.
        std::lock_guard lock(mu);
        auto it = cursors.find(*pi);
        // A cursor belongs to the resource that issued it, so one from orders is refused on
        // products.
        if (it == cursors.end() || it->second.resource != resource)
            return shopify_error(400, "page_info - Invalid value.");
        cur = it->second;
    } else {
        cur.resource = resource;
        cur.filters = req.params;
        // The limit is not part of the cursor: a following request may send its own, and falls
        // back to 50 if it sends none.
        cur.filters.erase("limit");
    }
    if (resource == "inventory_levels") {
        auto it = cur.filters.find("inventory_item_ids");
        if (it == cur.filters.end())
            return shopify_error(400, "inventory_item_ids or location_ids is required");
        // Counts the ids as sent, so duplicates use up the allowance.
        if (split_commas(it->second).size() > MAX_INVENTORY_IDS)
            return shopify_error(400, "inventory_item_ids - too many ids (maximum 50)");
    }
    std::vector<Json> all;
    {
        std::lock_guard lock(mu);
        all = select(resource, cur.filters);
    }
    // The selection is made afresh for each page, so the data may have shrunk since the cursor was
    // issued; clamping then gives an empty page instead of reading past the end. With 120 matches
    // and a limit of 50, pages start at 0, 50 and 100, and the last holds 20.
    const std::size_t begin = std::min(cur.offset, all.size());
    const std::size_t end = std::min(begin + limit, all.size());
    Json items = Json::array();
    for (std::size_t i = begin; i < end; ++i)
        items.push_back(all[i]);

    // Links are built on the host the client called, so following them leads back to this server.
    const std::string host = req.header("Host");
    const std::string base =
        "http://" + host + req.path + "?limit=" + std::to_string(limit) + "&page_info=";
    std::vector<std::string> parts;
    // Held until the answer is built, because `make` changes both the cursor counter and the
    // table.
    std::lock_guard lock(mu);
    auto make = [&](std::size_t offset) {
        std::string key = "c" + std::to_string(next_cursor++) + "x" + std::to_string(opts.seed);
        cursors[key] = Cursor{resource, cur.filters, offset};
        return key;
    };
    // The comparison avoids unsigned wrap-around when the limit has grown between pages: from
    // offset 50 with a limit of 100, the previous page starts at 0.
    if (begin > 0)
        parts.push_back("<" + base + make(begin > limit ? begin - limit : 0) +
                        ">; rel=\"previous\"");
    if (end < all.size())
        parts.push_back("<" + base + make(end) + ">; rel=\"next\"");
    FakeResponse res = json_answer(Json{{resource, items}});
    // A result that fits on one page has no Link header; clients stop paging when no "next"
    // relation is present.
    if (!parts.empty()) {
        std::string link;
        for (const auto &p : parts)
            link += (link.empty() ? "" : ", ") + p;
        res.headers.emplace_back("Link", link);
    }
    return res;
}

void ShopifySimulator::Impl::install_routes() {
    server.guard([this](const FakeRequest &r) { return check_auth(r); });
    const std::string p = API_PREFIX;
    server.route("GET", p + "/orders\\.json",
                 [this](const FakeRequest &r) { return list(r, "orders"); });
    // The count endpoint takes the list's filters and answers how many orders they hold.
    server.route("GET", p + "/orders/count\\.json", [this](const FakeRequest &r) {
        std::lock_guard lock(mu);
        // Uses the same selection as the list, so the count equals the number of orders found by
        // paging with the same filters, including the default that leaves cancelled ones out.
        const auto n = select("orders", r.params).size();
        return json_answer(Json{{"count", n}});
    });
    server.route("GET", p + "/products\\.json",
                 [this](const FakeRequest &r) { return list(r, "products"); });
    server.route("GET", p + "/inventory_levels\\.json",
                 [this](const FakeRequest &r) { return list(r, "inventory_levels"); });
    server.route("GET", p + "/shop\\.json", [this](const FakeRequest &) {
        std::lock_guard lock(mu);
        return json_answer(Json{{"shop",
                                 {{"id", 70'000'001},
                                  {"name", opts.shop_name},
                                  {"currency", "BRL"},
                                  {"iana_timezone", "America/Sao_Paulo"},
                                  {"myshopify_domain", slug(opts.shop_name) + ".myshopify.com"}}}});
    });
}

ShopifySimulator::ShopifySimulator(ShopifySimulatorOptions opts) : m(std::make_unique<Impl>()) {
    // The options must be in place before seeding, which reads the seed, the counts and the
    // period. The routes capture the Impl pointer, which stays valid because Impl lives on the
    // heap.
    m->opts = std::move(opts);
    m->seed();
    m->install_routes();
}

// The server is declared before the mutex and the records, so it would be destroyed after them.
// Stopping it first keeps handlers from using members that are already gone.
ShopifySimulator::~ShopifySimulator() { m->server.stop(); }

void ShopifySimulator::start() { m->server.start(); }
// Returns the loopback address rather than a myshopify.com name, so a client given this as its
// shop connects here.
std::string ShopifySimulator::shop_domain() const { return m->server.base_url(); }
FakeServer &ShopifySimulator::server() { return m->server; }

// Replaces the orders as a whole. Cursors already issued remain valid, and their offsets then
// apply to the new data.
void ShopifySimulator::set_orders(std::vector<Json> orders) {
    std::lock_guard lock(m->mu);
    m->orders = std::move(orders);
}
void ShopifySimulator::set_products(std::vector<Json> products) {
    std::lock_guard lock(m->mu);
    m->products = std::move(products);
}
// Levels are held apart from products: replacing one does not adjust the other, so a test that
// needs matching quantities must set both.
void ShopifySimulator::set_inventory_levels(std::vector<Json> levels) {
    std::lock_guard lock(m->mu);
    m->levels = std::move(levels);
}
// Returns a copy made under the lock, so the caller can read it while requests are served;
// changing it does not affect the store.
std::vector<Json> ShopifySimulator::orders() const {
    std::lock_guard lock(m->mu);
    return m->orders;
}
std::vector<Json> ShopifySimulator::products() const {
    std::lock_guard lock(m->mu);
    return m->products;
}
std::vector<Json> ShopifySimulator::inventory_levels() const {
    std::lock_guard lock(m->mu);
    return m->levels;
}
// Applies from the next token check on, so a test can make a client's token stop working while the
// server runs.
void ShopifySimulator::set_access_token(std::string token) {
    std::lock_guard lock(m->mu);
    m->opts.access_token = std::move(token);
}

} // namespace morvelta::fakes
