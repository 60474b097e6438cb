/*
 * Serves a made-up WooCommerce shop over the REST paths for orders, products, variations and
 * system status. The constructor seeds the whole catalogue and then the orders from one random
 * generator, so the same options give the same shop, and each added or moved draw shifts what is
 * drawn after it. Requests pass the basic auth guard, then a handler picks the records and the
 * shared paging code cuts the page and adds the totals. One mutex guards the stored JSON, which
 * tests can replace while the server runs.
 */
#include "fakes/woocommerce_simulator.h"

#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <httplib.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace morvelta::fakes {

using namespace simulador::detail;

namespace {

constexpr const char *API = "/wp-json/wc/v3";
constexpr long MAX_PER_PAGE = 100;

const char *const PRODUTOS[] = {"Cafe Especial Torra Media 500g", "Caneca Esmaltada 350ml",
                                "Prensa Francesa 600ml",          "Moedor Manual Ceramica",
                                "Filtro de Papel 103 (100 un)",   "Chaleira Bico de Ganso",
                                "Cafe em Graos Bourbon 1kg",      "Kit Degustacao 4 Origens",
                                "Balanca Digital Barista",        "Avental de Lona"};
// Runs parallel to PRODUTOS: the same index gives a product and its category, so both lists must
// keep the same length and order.
const char *const CATEGORIAS[] = {"Cafes",      "Utensilios", "Metodos", "Moedores",   "Acessorios",
                                  "Utensilios", "Cafes",      "Kits",    "Acessorios", "Vestuario"};
const char *const CORES[] = {"Preto", "Branco", "Azul", "Terracota"};
const char *const MOAGENS[] = {"Grossa", "Media", "Fina"};

// A product or variation the seeded orders can buy, with its line's meta data.
struct Sellable {
    // variation_id is 0 for a simple product. The price is never empty here, since seed_lines
    // turns it into cents, but the SKU can be.
    std::int64_t product_id, variation_id;
    std::string name, sku, price;
    Json meta;
};

// A variable product being seeded: its index and id, base price, name and the attribute its
// variations vary in (with the attribute's id).
struct VariableOf {
    // The base price is in cents.
    int i;
    std::int64_t pid, base;
    std::string name, attr;
    int attr_id;
};

// The status is sent twice, as the HTTP status and inside the body's data.
FakeResponse wc_error(int status, const std::string &code, const std::string &message) {
    return FakeResponse::json(
        Json{{"code", code}, {"message", message}, {"data", {{"status", status}}}}.dump(), status);
}

} // namespace

struct WooCommerceSimulator::Impl {
    WooCommerceSimulatorOptions opts;
    FakeServer server;
    mutable std::mutex mu;
    std::vector<Json> orders, products;
    // Keyed by product id; a product without an entry is answered with an empty list.
    std::map<std::int64_t, std::vector<Json>> variations;

    void seed();
    void seed_product(MersenneRng &rng, int i, std::vector<Sellable> &sellable);
    void seed_simple_stock(MersenneRng &rng, Json &product);
    void seed_variable(MersenneRng &rng, const VariableOf &p, Json &product,
                       std::vector<Sellable> &sellable);
    Json seed_variation(MersenneRng &rng, const VariableOf &p, int v, const std::string &opt);
    Json seed_lines(MersenneRng &rng, int i, const std::vector<Sellable> &sellable,
                    std::int64_t &total);
    void seed_order(MersenneRng &rng, int i, const std::vector<Sellable> &sellable);
    std::optional<FakeResponse> check_auth(const FakeRequest &req) const;
    FakeResponse page(const FakeRequest &req, const std::vector<Json> &all) const;
    void install_routes();
};

// The stock of simple product `product`, by its roll: managed with a quantity (half of them),
// unmanaged and out of stock or on backorder, or unmanaged and in stock.
void WooCommerceSimulator::Impl::seed_simple_stock(MersenneRng &rng, Json &product) {
    // Of the four rolls, 0 and 1 mean managed and 2 unmanaged but unavailable; 3 changes nothing
    // and keeps the in-stock defaults set by seed_product.
    const int mode = rng.roll(4);
    if (mode <= 1) {
        product["manage_stock"] = true;
        // One roll in five forces zero, and roll(60) can give zero too, so the status is taken
        // from the quantity and not from the roll.
        const int q = rng.roll(5) == 0 ? 0 : rng.roll(60);
        product["stock_quantity"] = q;
        product["stock_status"] = q > 0 ? "instock" : "outofstock";
    } else if (mode == 2) {
        product["stock_status"] = rng.roll(2) ? "outofstock" : "onbackorder";
    }
}

// Variation `v` of variable product `i` (`pid`), offering `opt` of attribute `attr`.
Json WooCommerceSimulator::Impl::seed_variation(MersenneRng &rng, const VariableOf &p, int v,
                                                const std::string &opt) {
    // Ten ids are set aside per product and at most three are used, so variations of different
    // products do not clash: product index 4 has 1040, 1041 and perhaps 1042.
    const std::int64_t vid = 1000 + p.i * 10 + v;
    // One in twelve has no price. The others cost 100 cents more per step: a base of 2500 gives
    // 2500, 2600 and 2700.
    const std::string price = rng.roll(12) == 0 ? "" : money(p.base + 100 * v);
    // Braced lists are evaluated left to right, so the rolls for SKU, stock management and
    // quantity happen in the order written; moving a field changes the seeded data.
    Json var = {
        {"id", vid},
        {"sku",
         rng.roll(4) == 0 ? "" : "WC-" + std::to_string(p.pid) + "-" + std::to_string(v + 1)},
        {"price", price},
        {"regular_price", price},
        {"sale_price", ""},
        {"permalink",
         "{site}/produto/" + slug(p.name) + "/?attribute_pa_" + slug(p.attr) + "=" + slug(opt)},
        {"manage_stock", rng.roll(3) == 0 ? Json("parent") : Json(true)},
        {"stock_quantity", rng.roll(5) == 0 ? 0 : rng.roll(30)},
        {"stock_status", "instock"},
        {"attributes", Json::array({{{"id", p.attr_id}, {"name", p.attr}, {"option", opt}}})}};
    // The quantity was rolled in either case and is dropped here. The status stays "instock" until
    // seed_variable copies the product's own.
    if (var["manage_stock"] == "parent") {
        // the product keeps the stock; the variation has no number of its own
        var["stock_quantity"] = nullptr;
    } else if (var["stock_quantity"] == 0) {
        var["stock_status"] = "outofstock";
    }
    return var;
}

void WooCommerceSimulator::Impl::seed_variable(MersenneRng &rng, const VariableOf &p, Json &product,
                                               std::vector<Sellable> &sellable) {
    const bool cafe = p.attr == "Moagem";
    // Two or three variations, few enough that no option repeats within a product: index 7 gets
    // Terracota, Preto and perhaps Branco, from (7 + v) % 4.
    const int nv = 2 + rng.roll(2);
    Json options = Json::array();
    std::vector<Json> vars;
    bool stock_on_product = false;
    for (int v = 0; v < nv; ++v) {
        const std::string opt = cafe ? MOAGENS[v % 3] : CORES[(p.i + v) % 4];
        options.push_back(opt);
        Json var = seed_variation(rng, p, v, opt);
        stock_on_product = stock_on_product || var["manage_stock"] == "parent";
        const std::int64_t vid = var["id"];
        const std::string price = var["price"];
        product["variations"].push_back(vid);
        // A variation without a price is still listed under its product, but no seeded order can
        // buy it.
        if (!price.empty())
            sellable.push_back({p.pid, vid, p.name + " - " + opt, var["sku"], price,
                                Json::array({{{"id", 9000 + vid},
                                              {"key", "pa_" + slug(p.attr)},
                                              {"value", slug(opt)},
                                              {"display_key", p.attr},
                                              {"display_value", opt}}})});
        vars.push_back(std::move(var));
    }
    if (stock_on_product) {
        // Worked out from the id without a roll: product 107 gets 749 % 40 = 29 units, and 119, a
        // multiple of 7, gets none.
        const int q = static_cast<int>(p.pid % 7 == 0 ? 0 : p.pid * 7 % 40);
        product["manage_stock"] = true;
        product["stock_quantity"] = q;
        product["stock_status"] = q > 0 ? "instock" : "outofstock";
        // Needs its own pass because the product's status is known only after all variations have
        // been rolled. Variations that manage their own stock keep their status.
        for (auto &var : vars)
            if (var["manage_stock"] == "parent")
                var["stock_status"] = product["stock_status"];
    }
    product["attributes"] = Json::array(
        {{{"id", p.attr_id}, {"name", p.attr}, {"variation", true}, {"options", options}}});
    variations[p.pid] = std::move(vars);
}

void WooCommerceSimulator::Impl::seed_product(MersenneRng &rng, int i,
                                              std::vector<Sellable> &sellable) {
    const int np = static_cast<int>(std::size(PRODUTOS));
    // Past the end of the list the names start over with an edition number, which keeps names and
    // slugs apart: index 12 becomes "Prensa Francesa 600ml Edicao 2".
    const std::string name =
        std::string(PRODUTOS[i % np]) + (i >= np ? " Edicao " + std::to_string(i / np + 1) : "");
    const std::int64_t pid = 100 + i;
    // Indexes 1, 4, 7 and so on are variable, that is ids 101, 104, 107; the rest are simple.
    const bool variable = i % 3 == 1;
    // In cents, from 1990 to 21980 in steps of 10.
    const std::int64_t base = 1990 + 10 * rng.roll(2000);
    // The category id follows the position in the list, not the name, so "Cafes" appears with id
    // 15 at index 0 and 21 at index 6.
    Json cat = Json::array(
        {{{"id", 15 + i % np}, {"name", CATEGORIAS[i % np]}, {"slug", slug(CATEGORIAS[i % np])}}});
    // The site address is only known once the server listens; permalinks use a placeholder
    // host that the handlers replace.
    Json product = {{"id", pid},
                    {"name", name},
                    {"slug", slug(name)},
                    {"permalink", "{site}/produto/" + slug(name) + "/"},
                    {"type", variable ? "variable" : "simple"},
                    {"status", "publish"},
                    {"sku", "WC-" + std::to_string(pid)},
                    {"price", money(base)},
                    {"regular_price", variable ? "" : money(base + (rng.roll(3) == 0 ? 500 : 0))},
                    {"sale_price", ""},
                    {"manage_stock", false},
                    {"stock_quantity", nullptr},
                    {"stock_status", "instock"},
                    {"categories", cat},
                    {"attributes", Json::array()},
                    {"variations", Json::array()}};
    if (!variable) {
        seed_simple_stock(rng, product);
        const std::string price = product["price"];
        sellable.push_back({pid, 0, name, product["sku"], price, Json::array()});
    } else {
        // The category picks the attribute: coffees vary by grind with attribute id 2, everything
        // else by colour with id 1. Index 10, for example, is a variable coffee.
        const bool cafe = std::string(CATEGORIAS[i % np]) == "Cafes";
        seed_variable(rng, {i, pid, base, name, cafe ? "Moagem" : "Cor", cafe ? 2 : 1}, product,
                      sellable);
    }
    products.push_back(std::move(product));
}

namespace {

// Repeated entries act as weights: three orders in ten are completed and two are processing on
// average. The length must match the roll(10) in seed_order.
const char *const ORDER_STATUSES[] = {"completed",  "completed", "completed", "processing",
                                      "processing", "on-hold",   "pending",   "cancelled",
                                      "failed",     "refunded"};

// WooCommerce's order attribution keeps the campaign's UTM fields of order `i` in the meta
// data.
Json attribution_meta(int i) {
    Json meta = Json::array();
    const Attribution *a = attribution_of(i);
    if (!a)
        return meta;
    const std::pair<const char *, const char *> fields[] = {
        {"source", a->source}, {"medium", a->medium}, {"campaign", a->campaign}};
    int k = 0;
    for (const auto &[name, value] : fields)
        if (*value)
            meta.push_back({{"id", 90000 + i * 10 + k++},
                            {"key", std::string("_wc_order_attribution_utm_") + name},
                            {"value", value}});
    return meta;
}

} // namespace

// The lines of order `i`, adding their value to `total`.
Json WooCommerceSimulator::Impl::seed_lines(MersenneRng &rng, int i,
                                            const std::vector<Sellable> &sellable,
                                            std::int64_t &total) {
    Json lines = Json::array();
    // One to three lines, each picked independently, so the same product can fill two lines of an
    // order. The list must not be empty, which seed checks before calling.
    const int nl = 1 + rng.roll(3);
    for (int l = 0; l < nl; ++l) {
        const auto &s = rng.pick(sellable);
        const int qty = 1 + (rng.roll(4) == 0 ? 1 : 0);
        // Sums are kept in whole cents so that they stay exact: 2 units at 2590 add 5180. Only the
        // line's "price" field becomes a floating-point number.
        const std::int64_t cents = cents_of(s.price);
        total += qty * cents;
        // A copy, because the quantity entry added next belongs to this line and must not pile up
        // in the shared Sellable.
        Json meta = s.meta;
        meta.push_back({{"id", 50000 + i * 10 + l},
                        {"key", "_reduced_stock"},
                        {"value", std::to_string(qty)},
                        {"display_key", "_reduced_stock"},
                        {"display_value", std::to_string(qty)}});
        lines.push_back({{"id", 7000 + i * 10 + l},
                         {"name", s.name},
                         {"product_id", s.product_id},
                         {"variation_id", s.variation_id},
                         {"quantity", qty},
                         {"subtotal", money(qty * cents)},
                         {"total", money(qty * cents)},
                         {"sku", s.sku},
                         {"price", static_cast<double>(cents) / 100.0},
                         {"meta_data", meta}});
    }
    return lines;
}

void WooCommerceSimulator::Impl::seed_order(MersenneRng &rng, int i,
                                            const std::vector<Sellable> &sellable) {
    const std::int64_t at = order_offset(i, opts.order_count, opts.days, rng);
    const Buyer buyer = draw_buyer(rng, i);
    std::int64_t total = 0;
    // Must run before the order is built, as it fills in the total used there.
    Json lines = seed_lines(rng, i, sellable, total);
    const bool guest = rng.roll(6) == 0;
    const bool pix = rng.roll(3) == 0;
    // The seeded hours are Brasilia's: UTC is 3 h later, the site's clock its own offset.
    const std::int64_t utc = at + 3 * 3600;
    const std::string created_gmt = stamp_after(opts.first_day, utc, 'T');
    const std::string created =
        stamp_after(opts.first_day, utc + std::int64_t{opts.site_utc_offset_min} * 60, 'T');
    // Both modified dates equal the creation dates. A guest order has customer id 0 and skips the
    // roll for one.
    orders.push_back({{"id", 2000 + i},
                      {"parent_id", 0},
                      {"status", ORDER_STATUSES[rng.roll(10)]},
                      {"currency", "BRL"},
                      {"date_created", created},
                      {"date_created_gmt", created_gmt},
                      {"date_modified", created},
                      {"date_modified_gmt", created_gmt},
                      {"total", money(total)},
                      {"customer_id", guest ? 0 : 300 + rng.roll(40)},
                      {"billing",
                       {{"first_name", buyer.first},
                        {"last_name", buyer.last},
                        {"email", buyer.email},
                        {"city", "Sao Paulo"},
                        {"state", "SP"}}},
                      {"payment_method", pix ? "pix" : "stripe"},
                      {"payment_method_title", pix ? "Pix" : "Cartao de credito"},
                      {"meta_data", attribution_meta(i)},
                      {"line_items", lines}});
}

// Products come first because the orders draw from what they put in the sellable list; with no
// products there are no orders either. No lock is taken, as this runs in the constructor before
// the server starts.
void WooCommerceSimulator::Impl::seed() {
    MersenneRng rng(opts.seed);
    std::vector<Sellable> sellable;
    for (int i = 0; i < opts.product_count; ++i)
        seed_product(rng, i, sellable);
    for (int i = 0; i < opts.order_count && !sellable.empty(); ++i)
        seed_order(rng, i, sellable);
    // Newest first, the platform's default order.
    std::reverse(orders.begin(), orders.end());
}

std::optional<FakeResponse> WooCommerceSimulator::Impl::check_auth(const FakeRequest &req) const {
    std::string expected;
    {
        std::lock_guard lock(mu);
        // The helper returns a header name and value; only the value is compared. It must match in
        // full, so a missing or malformed header gets the same 401 as a wrong key.
        expected =
            httplib::make_basic_authentication_header(opts.consumer_key, opts.consumer_secret)
                .second;
    }
    if (req.header("Authorization") == expected)
        return std::nullopt;
    return wc_error(401, "woocommerce_rest_authentication_error", "Chave de consumidor invalida.");
}

// Does not lock mu itself: some callers already hold it, and a std::mutex cannot be locked twice
// by one thread. Others pass their own copy of the records.
FakeResponse WooCommerceSimulator::Impl::page(const FakeRequest &req,
                                              const std::vector<Json> &all) const {
    long per_page = 10, page = 1;
    // Text that is not a number and values too big for a long both throw and end as 400. std::stol
    // stops at the first character that does not fit, so "10x" is read as 10.
    try {
        if (auto v = req.param("per_page"))
            per_page = std::stol(*v);
        if (auto v = req.param("page"))
            page = std::stol(*v);
    } catch (const std::exception &) {
        return wc_error(400, "rest_invalid_param", "Parametro(s) invalido(s): per_page, page");
    }
    // Also keeps zero away from the division below.
    if (per_page < 1 || per_page > MAX_PER_PAGE)
        return wc_error(400, "rest_invalid_param", "Parametro(s) invalido(s): per_page");
    if (page < 1)
        return wc_error(400, "rest_invalid_param", "Parametro(s) invalido(s): page");
    const auto total = static_cast<long>(all.size());
    // Rounds up: 25 records at 10 per page give 34 / 10 = 3 pages, and no records give 0.
    const long pages = (total + per_page - 1) / per_page;
    Json body = Json::array();
    const std::string site = "http://" + req.header("Host");
    // Page 3 of those 25 covers indexes 20 to 24. Page 4 would start at 30, so the loop does not
    // run and the answer is an empty array that still carries the totals.
    for (long i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
        // Works on a copy so that the stored record keeps its placeholder and each request can
        // fill in the host it used.
        Json item = all[static_cast<std::size_t>(i)];
        if (item.contains("permalink") && item["permalink"].is_string()) {
            std::string link = item["permalink"];
            // Matches only at the start of the link, and 6 is the length of "{site}". Links set by
            // a test without the placeholder pass unchanged.
            if (link.rfind("{site}", 0) == 0)
                item["permalink"] = site + link.substr(6);
        }
        body.push_back(std::move(item));
    }
    FakeResponse res = FakeResponse::json(body.dump());
    res.headers.emplace_back("X-WP-Total", std::to_string(total));
    res.headers.emplace_back("X-WP-TotalPages", std::to_string(pages));
    return res;
}

void WooCommerceSimulator::Impl::install_routes() {
    // The handlers keep a pointer to this Impl, so the server has to stop before the Impl is
    // destroyed.
    server.guard([this](const FakeRequest &r) { return check_auth(r); });
    const std::string api = API;
    server.route("GET", api + "/orders", [this](const FakeRequest &r) {
        std::set<std::string> ids, statuses;
        const auto include = r.param("include");
        if (include)
            for (auto &id : split_commas(*include))
                ids.insert(id);
        const std::string status = r.param("status").value_or("any");
        for (auto &s : split_commas(status))
            statuses.insert(s);
        const auto after = r.param("after"), before = r.param("before");
        std::vector<Json> sel;
        {
            std::lock_guard lock(mu);
            for (const auto &o : orders) {
                if (include && !ids.count(text_of(o["id"])))
                    continue;
                // Stamps are compared as text, which follows time order as long as both sides use
                // the same ISO format. The bounds are in the site's local time and exclusive: an
                // order created exactly at "after" or "before" is left out.
                const std::string created = o.value("date_created", "");
                if (after && !(created > *after))
                    continue;
                if (before && !(created < *before))
                    continue;
                const std::string s = o.value("status", "");
                // When "any" is among the statuses, everything but trash passes, whatever else is
                // listed; otherwise only the named ones do, so trash has to be asked for by name.
                if (!statuses.count("any") ? !statuses.count(s) : s == "trash")
                    continue;
                sel.push_back(o);
            }
        }
        // The selection is a copy, so the page is built after the lock is released.
        return page(r, sel);
    });
    server.route("GET", api + "/products", [this](const FakeRequest &r) {
        // Held until the page is built, because it reads the stored list directly.
        std::lock_guard lock(mu);
        return page(r, products);
    });
    server.route("GET", api + "/products/([0-9]+)/variations", [this](const FakeRequest &r) {
        const std::int64_t pid = std::stoll(r.captures.at(0));
        std::lock_guard lock(mu);
        const bool known = std::any_of(products.begin(), products.end(), [&](const Json &p) {
            return text_of(p["id"]) == std::to_string(pid);
        });
        // An unknown product is a 404, while a known one without variations gets an empty list.
        if (!known)
            return wc_error(404, "woocommerce_rest_product_invalid_id", "ID invalido.");
        auto it = variations.find(pid);
        return page(r, it == variations.end() ? std::vector<Json>{} : it->second);
    });
    server.route("GET", api + "/system_status", [](const FakeRequest &r) {
        const std::string site = "http://" + r.header("Host");
        return FakeResponse::json(Json{
            {"environment",
             {{"home_url", site},
              {"site_url", site},
              {"version", "8.5.2"},
              {"wp_version", "6.4.3"}}},
            {"settings",
             {{"currency", "BRL"}}}}.dump());
    });
}

WooCommerceSimulator::WooCommerceSimulator(WooCommerceSimulatorOptions opts)
    : m(std::make_unique<Impl>()) {
    // Has to come before seeding, which reads the seed, counts and dates from here. The server
    // does not listen until start is called.
    m->opts = std::move(opts);
    m->seed();
    m->install_routes();
}

// Stops the server while the Impl its handlers use is still whole.
WooCommerceSimulator::~WooCommerceSimulator() { m->server.stop(); }

void WooCommerceSimulator::start() { m->server.start(); }
std::string WooCommerceSimulator::site_url() const { return m->server.base_url(); }
FakeServer &WooCommerceSimulator::server() { return m->server; }

void WooCommerceSimulator::set_orders(std::vector<Json> orders) {
    std::lock_guard lock(m->mu);
    m->orders = std::move(orders);
}
void WooCommerceSimulator::set_products(std::vector<Json> products) {
    std::lock_guard lock(m->mu);
    m->products = std::move(products);
    // The old variations go with the old products, so set_variations has to be called after this,
    // not before.
    m->variations.clear();
}
void WooCommerceSimulator::set_variations(std::int64_t product_id, std::vector<Json> variations) {
    std::lock_guard lock(m->mu);
    // Replaces the product's whole list. The route still answers 404 unless the product itself is
    // in the product list.
    m->variations[product_id] = std::move(variations);
}
std::vector<Json> WooCommerceSimulator::orders() const {
    std::lock_guard lock(m->mu);
    // Returns a copy, so changes to it reach the server only through set_orders.
    return m->orders;
}
std::vector<Json> WooCommerceSimulator::products() const {
    std::lock_guard lock(m->mu);
    return m->products;
}
std::vector<Json> WooCommerceSimulator::variations(std::int64_t product_id) const {
    std::lock_guard lock(m->mu);
    auto it = m->variations.find(product_id);
    return it == m->variations.end() ? std::vector<Json>{} : it->second;
}

} // namespace morvelta::fakes
