/*
 * Serves a seeded Magento-style catalogue, with its orders and stock, as JSON over a FakeServer.
 * The constructor stores the options, seeds the records and installs the routes, and start() then
 * opens the server. Products are seeded before orders, because order lines are drawn from the
 * sellable units that the products leave behind. A guard checks the bearer token, and the list
 * routes filter and page the stored records on each request. Setters replace those records under
 * the mutex the routes take, so a test can change the store while it is running.
 */
#include "fakes/magento_simulator.h"

#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace morvelta::fakes {

using namespace simulador::detail;

namespace {

constexpr const char *API = "/rest/V1";

const char *const PRODUTOS[] = {"Camiseta Dry Fit",          "Bermuda Ciclismo",
                                "Garrafa Termica 750ml",     "Luva de Academia",
                                "Tenis Treino Cross",        "Top Fitness Nadador",
                                "Corda de Pular Rolamento",  "Tapete de Yoga 6mm",
                                "Jaqueta Corrida Refletiva", "Meia Compressao"};
// Option ids of the `color` and `size` attributes, as Magento stores them.
const int CORES[] = {49, 50, 52, 57};
const int TAMANHOS[] = {167, 168, 169, 170};

// A unit the seeded orders can buy: a simple product (parent_id == id) or a configurable
// product's child.
struct Sellable {
    // seed_items() compares these two ids to choose between one order line and two, so a child
    // must not share its parent's id. Children count up from 5000 and products from 10.
    std::int64_t parent_id, id;
    std::string parent_name, name, sku;
    double price;
};

// A configurable product being seeded: its index, id, price, name and SKU.
struct ConfigurableOf {
    int i;
    std::int64_t id;
    // The children take their price from here, because the parent's own JSON shows 0.
    double price;
    std::string name, sku;
};

FakeResponse mg_error(int status, const std::string &message) {
    return FakeResponse::json(Json{{"message", message}}.dump(), status);
}

// Adds half a cent and cuts off the rest: 19.996 becomes 2000.1, then 2000, then 20.00, while
// 19.994 becomes 1999.9, then 1999, then 19.99.
double round2(double x) {
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): amounts are positive, where this is lround
    return static_cast<double>(static_cast<std::int64_t>(x * 100 + 0.5)) / 100;
}

// A filter sent without a condition_type keeps "eq" and so tests for equality.
struct Filter {
    std::string field, value, condition = "eq";
};

// One searchCriteria filter against one entity. Numbers compare as numbers, the rest as text
// (Magento's dates "YYYY-MM-DD HH:MM:SS" order correctly as text).
bool matches(const Json &entity, const Filter &f) {
    // An entity without the field fails under every condition, "neq" and "nin" included.
    if (!entity.contains(f.field))
        return false;
    const std::string have = text_of(entity[f.field]);
    // List members are compared as text, so 10.0 does not match 10 here, although "eq" would
    // accept it.
    if (f.condition == "in" || f.condition == "nin") {
        const auto list = split_commas(f.value);
        const bool in = std::find(list.begin(), list.end(), have) != list.end();
        return f.condition == "in" ? in : !in;
    }
    int cmp;
    char *e1 = nullptr;
    char *e2 = nullptr;
    const double a = std::strtod(have.c_str(), &e1), b = std::strtod(f.value.c_str(), &e2);
    // Both texts must be read to their end to count as numbers. 10 against 9 then compares as
    // larger, where text order would put it first. A date stops strtod at its first dash and falls
    // through to text. The empty checks are needed because strtod stops at the terminator of an
    // empty string too, which would pass it off as 0.
    if (!have.empty() && !f.value.empty() && *e1 == 0 && *e2 == 0)
        cmp = a < b ? -1 : a > b;
    else
        cmp = have.compare(f.value) < 0 ? -1 : have.compare(f.value) > 0;
    if (f.condition == "eq")
        return cmp == 0;
    if (f.condition == "neq")
        return cmp != 0;
    if (f.condition == "from" || f.condition == "gteq")
        return cmp >= 0;
    if (f.condition == "to" || f.condition == "lteq")
        return cmp <= 0;
    if (f.condition == "gt")
        return cmp > 0;
    if (f.condition == "lt")
        return cmp < 0;
    // An unknown condition such as "like" matches nothing and raises no error, so the caller sees
    // an empty result.
    return false;
}

} // namespace

struct MagentoSimulator::Impl {
    MagentoSimulatorOptions opts;
    FakeServer server;
    // Guards the records below and the access token. It is not recursive, so code that already
    // holds it must not call anything that locks it again.
    mutable std::mutex mu;
    std::vector<Json> orders, products;
    // Keyed by the configurable product's SKU, which is also what the children route looks up.
    std::map<std::string, std::vector<Json>> children;
    std::map<std::string, Json> stock_items; // SKU -> legacy stock item
    std::vector<Json> source_items;
    // SKUs whose stock requests answer 500, for testing how a client copes with a partial failure.
    std::set<std::string> unreadable;

    /// Records the stock of sellable unit `id` (`sku`) in the stock endpoints, and returns
    /// what a product list carries for it: the stock record before 2.3, nothing from 2.3 on.
    Json stock_of(std::int64_t id, const std::string &sku, bool managed, int qty, bool in_stock);

    std::int64_t next_child = 5000; // ids of the configurable products' children

    void seed();
    void seed_product(MersenneRng &rng, int i, std::vector<Sellable> &sellable);
    Json seed_child(MersenneRng &rng, const ConfigurableOf &p, int k,
                    std::vector<Sellable> &sellable);
    Json seed_items(MersenneRng &rng, int i, const std::vector<Sellable> &sellable, double &total);
    void seed_order(MersenneRng &rng, int i, const std::vector<Sellable> &sellable);
    std::optional<FakeResponse> check_auth(const FakeRequest &req) const;
    FakeResponse search(const FakeRequest &req, const std::vector<Json> &all) const;
    void install_routes();
};

// Child `k` of configurable product `p` (a simple unit with its color and size), recorded with
// its stock.
Json MagentoSimulator::Impl::seed_child(MersenneRng &rng, const ConfigurableOf &p, int k,
                                        std::vector<Sellable> &sellable) {
    // The counter runs on across all configurable products, so no two seeded children share an id.
    const std::int64_t cid = next_child++;
    const std::string csku = p.sku + "-" + std::to_string(k + 1);
    const std::string cname = p.name + "-" + std::to_string(k + 1);
    // The product index shifts the colours: product 3 gives its first child CORES[3], 57, and its
    // second CORES[0], 49. With at most four children, neither a colour nor a size repeats within
    // one product.
    const int color = CORES[(p.i + k) % 4], size = TAMANHOS[k % 4];
    Json cattrs = Json::array(
        {{{"attribute_code", "color"}, {"value", std::to_string(color)}},
         {{"attribute_code", "status"}, {"value", "1"}},
         {{"attribute_code", "size"}, {"value", std::to_string(size)}},
         {{"attribute_code", "url_key"}, {"value", slug(p.name) + "-" + std::to_string(k + 1)}}});
    // About one child in five is on offer at 70% of its price. The value is text with six
    // decimals, so a price of 50 gives "35.000000".
    if (rng.roll(5) == 0)
        cattrs.push_back({{"attribute_code", "special_price"},
                          {"value", std::to_string(round2(p.price * 0.7))}});
    const bool managed = rng.roll(4) != 0;
    // The first roll makes sold-out units common; otherwise the quantity is 0 to 24.
    const int qty = rng.roll(5) == 0 ? 0 : rng.roll(25);
    // An unmanaged child keeps its drawn quantity, but its in-stock flag comes from a separate
    // roll, so the two may disagree. The child is returned to the caller and not added to
    // `products`, so a product search does not list it.
    Json child = {{"id", cid},
                  {"sku", csku},
                  {"name", cname},
                  {"attribute_set_id", 4},
                  {"price", p.price},
                  {"status", 1},
                  {"visibility", 1},
                  {"type_id", "simple"},
                  {"custom_attributes", cattrs},
                  {"extension_attributes",
                   stock_of(cid, csku, managed, qty, managed ? qty > 0 : rng.roll(3) != 0)}};
    sellable.push_back({p.id, cid, p.name, cname, csku, p.price});
    return child;
}

void MagentoSimulator::Impl::seed_product(MersenneRng &rng, int i,
                                          std::vector<Sellable> &sellable) {
    const int np = static_cast<int>(std::size(PRODUTOS));
    // The names repeat after ten products with a series number added: index 12 takes name 2 and
    // becomes "Garrafa Termica 750ml Serie 2".
    const std::string name =
        std::string(PRODUTOS[i % np]) + (i >= np ? " Serie " + std::to_string(i / np + 1) : "");
    const std::int64_t id = 10 + i;
    // Indexes 0, 3, 6 and so on become configurable, so a catalogue of even one product has
    // children.
    const bool configurable = i % 3 == 0;
    // Prices run from 19.90 to 219.80, in steps of 0.10.
    const double price = round2(19.9 + rng.roll(2000) / 10.0);
    // Configurable SKUs of this catalogue carry a "/" (line/model), as many real ones do.
    const std::string sku = configurable ? "MG/" + std::to_string(id) : "MG-" + std::to_string(id);
    Json attrs = Json::array({{{"attribute_code", "url_key"}, {"value", slug(name)}},
                              {{"attribute_code", "tax_class_id"}, {"value", "2"}}});
    if (rng.roll(6) == 0)
        attrs.push_back(
            {{"attribute_code", "special_price"}, {"value", std::to_string(round2(price * 0.8))}});
    // A configurable product shows price 0.0; the real price is on its children and in the order
    // lines.
    Json product = {{"id", id},
                    {"sku", sku},
                    {"name", name},
                    {"attribute_set_id", 4},
                    {"price", configurable ? 0.0 : price},
                    {"status", 1},
                    {"visibility", 4},
                    {"type_id", configurable ? "configurable" : "simple"},
                    {"created_at", "2024-01-10 12:00:00"},
                    {"custom_attributes", attrs}};
    if (configurable) {
        // This record is built here and not by stock_of(), so the parent's SKU has no entry in
        // `stock_items` and the stockItems route answers 404 for it. It says in stock with
        // quantity 0, so a reader has to look at the children for the units.
        product["extension_attributes"] = opts.stock_in_lists ? Json{{"stock_item",
                                                                      {{"item_id", id},
                                                                       {"product_id", id},
                                                                       {"stock_id", 1},
                                                                       {"qty", 0},
                                                                       {"is_in_stock", true},
                                                                       {"manage_stock", true}}}}
                                                              : Json{{"website_ids", {1}}};
        std::vector<Json> kids;
        // Gives two to four children.
        const int nk = 2 + rng.roll(3);
        for (int k = 0; k < nk; ++k)
            kids.push_back(seed_child(rng, {i, id, price, name, sku}, k, sellable));
        children[sku] = std::move(kids);
    } else {
        // One simple product in five has unmanaged stock: its quantity is recorded as 0 and its
        // in-stock flag is rolled. For the others the flag follows the quantity. `qty` is drawn in
        // both cases, even where it goes unused.
        const int mode = rng.roll(5);
        const int qty = rng.roll(5) == 0 ? 0 : rng.roll(50);
        product["extension_attributes"] = mode == 0 ? stock_of(id, sku, false, 0, rng.roll(2) == 0)
                                                    : stock_of(id, sku, true, qty, qty > 0);
        // Equal ids mark the unit as a simple product, which is sold on a single order line.
        sellable.push_back({id, id, name, name, sku, price});
    }
    products.push_back(std::move(product));
}

namespace {

// Repeated entries act as weights: "complete" fills three of the twelve places and "processing"
// two. seed_order() rolls 12, so that number must change with the table's length.
const char *const ORDER_STATUSES[] = {"complete",   "complete", "complete",        "processing",
                                      "processing", "pending",  "pending_payment", "payment_review",
                                      "holded",     "canceled", "closed",          "fraud"};
const char *const PAYMENTS[] = {"checkmo", "pagarme_pix", "pagarme_creditcard"};

// One order line of `s`; a child line names the parent line it belongs to.
Json order_line(const Sellable &s, double qty, std::int64_t id,
                std::optional<std::int64_t> parent_line, const char *type, const std::string &name,
                std::int64_t product_id) {
    Json j = {{"item_id", id}};
    // A line without a parent leaves the key out altogether; it is not sent as null.
    if (parent_line)
        j["parent_item_id"] = *parent_line;
    j["product_type"] = type;
    j["name"] = name;
    // Both lines of a configurable purchase carry the child's SKU and price; the type, name and
    // product id are what tell them apart.
    j["sku"] = s.sku;
    j["product_id"] = product_id;
    j["qty_ordered"] = qty;
    j["price"] = s.price;
    return j;
}

} // namespace

// The lines of order `i`, adding their value to `total`.
Json MagentoSimulator::Impl::seed_items(MersenneRng &rng, int i,
                                        const std::vector<Sellable> &sellable, double &total) {
    Json items = Json::array();
    const int nl = 1 + rng.roll(3);
    // Each order has ten line ids to itself. Three purchases of two lines each use at most six, so
    // order 0, from 100000, cannot run into order 1, from 100010.
    std::int64_t item_id = 100000 + i * 10;
    for (int l = 0; l < nl; ++l) {
        const auto &s = rng.pick(sellable);
        const double qty = 1 + (rng.roll(4) == 0 ? 1 : 0);
        // The value is added once per purchase, although a configurable one writes two lines.
        // Summing price times quantity over all the lines would count it twice.
        total += qty * s.price;
        const std::int64_t line = item_id++;
        if (s.parent_id != s.id) {
            // A configurable purchase: the grouping parent line, then the simple child sold.
            items.push_back(
                order_line(s, qty, line, std::nullopt, "configurable", s.parent_name, s.parent_id));
            // The child line comes straight after its parent and refers to it by line id, not by
            // product id.
            items.push_back(order_line(s, qty, item_id++, line, "simple", s.name, s.id));
        } else {
            items.push_back(order_line(s, qty, line, std::nullopt, "simple", s.name, s.id));
        }
    }
    return items;
}

void MagentoSimulator::Impl::seed_order(MersenneRng &rng, int i,
                                        const std::vector<Sellable> &sellable) {
    const std::int64_t at = order_offset(i, opts.order_count, opts.days, rng);
    const Buyer buyer = draw_buyer(rng, i);
    double total = 0;
    Json items = seed_items(rng, i, sellable, total);
    const bool guest = rng.roll(6) == 0;
    // The grand total is the value of the lines plus a flat 15.00 for shipping: two units at 40.00
    // give 95.00.
    Json order = {{"entity_id", 1 + i},
                  {"increment_id", "0000" + std::to_string(10001 + i)},
                  // Magento keeps its times in UTC: the seeded hours are Brasilia's, +3 h.
                  {"created_at", stamp_after(opts.first_day, at + 3 * 3600, ' ')},
                  {"updated_at", stamp_after(opts.first_day, at + 3 * 3600, ' ')},
                  {"status", ORDER_STATUSES[rng.roll(12)]},
                  {"customer_email", buyer.email},
                  {"customer_firstname", buyer.first},
                  {"customer_lastname", buyer.last},
                  {"customer_is_guest", guest ? 1 : 0},
                  {"grand_total", round2(total + 15.0)},
                  {"shipping_amount", 15.0},
                  {"payment", {{"method", PAYMENTS[rng.roll(3)]}}},
                  {"items", items}};
    // A guest order has no customer_id key at all; other orders get an id from 400 to 439, so
    // customers recur across orders.
    if (!guest)
        order["customer_id"] = 400 + rng.roll(40);
    orders.push_back(std::move(order));
}

void MagentoSimulator::Impl::seed() {
    // A single generator feeds all the seeding. Adding, removing or moving one roll changes every
    // record drawn after it for the same seed, which can upset tests that expect particular data.
    MersenneRng rng(opts.seed);
    std::vector<Sellable> sellable;
    for (int i = 0; i < opts.product_count; ++i)
        seed_product(rng, i, sellable);
    // Without a sellable unit there is nothing to pick order lines from, so an empty catalogue
    // also means no orders.
    for (int i = 0; i < opts.order_count && !sellable.empty(); ++i)
        seed_order(rng, i, sellable);
}

Json MagentoSimulator::Impl::stock_of(std::int64_t id, const std::string &sku, bool managed,
                                      int qty, bool in_stock) {
    const Json record = {
        {"item_id", id},   {"product_id", id},         {"stock_id", 1},
        {"qty", qty},      {"is_in_stock", in_stock},  {"is_qty_decimal", false},
        {"min_qty", 0},    {"manage_stock", managed},  {"use_config_manage_stock", false},
        {"backorders", 0}, {"low_stock_date", nullptr}};
    // The legacy record is kept for managed and unmanaged units alike, whereas source items are
    // written for managed ones alone.
    stock_items[sku] = record;
    if (managed) {
        // The units of a managed SKU, split between the default source and, for some, a
        // second warehouse; a source may be marked out of stock with units still counted.
        if (id % 3 == 0 && qty > 1) {
            // A third of the units, rounded down, goes to the second warehouse: for id 12 and
            // quantity 10 that is 3, leaving 7 in the default source. The two rows add up to
            // `qty`, so a client must sum them to get the stock.
            const int second = qty / 3;
            source_items.push_back({{"sku", sku},
                                    {"source_code", "default"},
                                    {"quantity", qty - second},
                                    {"status", 1}});
            source_items.push_back(
                {{"sku", sku}, {"source_code", "cd-recife"}, {"quantity", second}, {"status", 1}});
        } else {
            source_items.push_back({{"sku", sku},
                                    {"source_code", "default"},
                                    {"quantity", qty},
                                    {"status", qty > 0 ? 1 : 0}});
        }
    }
    if (opts.stock_in_lists)
        return Json{{"stock_item", record}};
    return Json{{"website_ids", {1}}};
}

std::optional<FakeResponse> MagentoSimulator::Impl::check_auth(const FakeRequest &req) const {
    std::string expected;
    {
        // The lock covers just this read and is released before any route handler needs the same
        // mutex.
        std::lock_guard lock(mu);
        expected = "Bearer " + opts.access_token;
    }
    // The whole header must match, scheme included. An empty result lets the request go on to its
    // route.
    if (req.header("Authorization") == expected)
        return std::nullopt;
    return FakeResponse::json(
        Json{{"message", "The consumer isn't authorized to access %resources."},
             {"parameters", {{"resources", "Magento_Sales::sales"}}}}
            .dump(),
        401);
}

// Reads the filters and paging from the query, selects the matching records, and returns one page
// together with an echo of the criteria. It does not lock, so the caller must hold `mu` while
// `all` refers to shared records.
FakeResponse MagentoSimulator::Impl::search(const FakeRequest &req,
                                            const std::vector<Json> &all) const {
    // In "searchCriteria[filter_groups][0][filters][1][value]" the captures are group 0, filter 1
    // and "value". Keys that fit neither this pattern nor the two paging names are passed over, so
    // a sort order has no effect and records keep their stored order.
    static const std::regex filter_key(
        R"(searchCriteria\[filter_groups\]\[(\d+)\]\[filters\]\[(\d+)\]\[(field|value|condition_type)\])");
    // Field, value and condition arrive as separate parameters, in whatever order; the two numbers
    // bring them together in one Filter.
    std::map<int, std::map<int, Filter>> groups;
    long page_size = 0, current = 1;
    Json echo = {{"filter_groups", Json::array()}};
    for (const auto &[k, v] : req.params) {
        std::smatch mt;
        if (std::regex_match(k, mt, filter_key)) {
            auto &f = groups[std::stoi(mt[1])][std::stoi(mt[2])];
            if (mt[3] == "field")
                f.field = v;
            else if (mt[3] == "value")
                f.value = v;
            else
                f.condition = v;
        } else if (k == "searchCriteria[pageSize]" || k == "searchCriteria[currentPage]") {
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // Empty text or trailing characters, as in "10abc", answer 400. Zero and negative
            // numbers pass and are dealt with in the paging below.
            if (v.empty() || *end != 0)
                return mg_error(400, "\"" + k + "\" is not a valid integer.");
            (k == "searchCriteria[pageSize]" ? page_size : current) = n;
        }
    }
    std::vector<Json> sel;
    for (const auto &e : all) {
        bool ok = true;
        // With no groups `ok` stays true, so a request without filters selects every record.
        for (const auto &[g, filters] : groups) {
            bool any = false; // filters of one group are ORed, groups are ANDed
            for (const auto &[i, f] : filters)
                any = any || matches(e, f);
            ok = ok && any;
        }
        if (ok)
            sel.push_back(e);
    }
    for (const auto &[g, filters] : groups) {
        Json fl = Json::array();
        for (const auto &[i, f] : filters)
            fl.push_back({{"field", f.field}, {"value", f.value}, {"condition_type", f.condition}});
        echo["filter_groups"].push_back({{"filters", fl}});
    }
    // Counts all the matches before paging, so a client can work out how many pages to ask for.
    const auto total = static_cast<long>(sel.size());
    Json items = Json::array();
    // A missing, zero or negative page size returns all the matches at once, and the echo then has
    // no paging keys.
    if (page_size <= 0) {
        for (auto &e : sel)
            items.push_back(e);
    } else {
        // Rounds up: 25 matches at 10 per page give 34 / 10, which is 3 pages.
        const long pages = (total + page_size - 1) / page_size;
        if (current < 1)
            current = 1;
        // With this option a request for page 5 of 3 gets page 3 again, so a client that waits for
        // an empty page would never stop. Without it, a page past the end has no items.
        if (current > pages && opts.repeat_last_page)
            current = pages; // Magento before 2.4
        // The test for `i >= 0` matters when nothing matches and the last page is repeated:
        // `current` becomes 0, and with 10 per page `i` starts at -10.
        for (long i = (current - 1) * page_size; i >= 0 && i < std::min(total, current * page_size);
             ++i)
            items.push_back(sel[static_cast<std::size_t>(i)]);
        echo["page_size"] = page_size;
        // Echoes the page really served, after the adjustments above, so a client can notice a
        // repeated page.
        echo["current_page"] = current;
    }
    return FakeResponse::json(
        Json{{"items", items}, {"search_criteria", echo}, {"total_count", total}}.dump());
}

void MagentoSimulator::Impl::install_routes() {
    server.guard([this](const FakeRequest &r) { return check_auth(r); });
    const std::string api = API;
    // The lock is held until the answer is built, because search() reads the shared vector by
    // reference.
    server.route("GET", api + "/orders", [this](const FakeRequest &r) {
        std::lock_guard lock(mu);
        return search(r, orders);
    });
    server.route("GET", api + "/products", [this](const FakeRequest &r) {
        std::lock_guard lock(mu);
        return search(r, products);
    });
    // The SKU arrives percent-decoded, so one with a "/" still reaches this route whole.
    server.route("GET", api + "/configurable-products/(.+)/children", [this](const FakeRequest &r) {
        const std::string &sku = r.captures.at(0);
        std::lock_guard lock(mu);
        auto it = children.find(sku);
        // A simple product's SKU has no entry and gets this 404, while an entry holding an empty
        // list answers with an empty array.
        if (it == children.end())
            return mg_error(404, "The product that was requested doesn't exist. Verify the "
                                 "product and try again.");
        Json list = Json::array();
        for (const auto &c : it->second)
            list.push_back(c);
        return FakeResponse::json(list.dump());
    });
    server.route("GET", api + "/inventory/source-items", [this](const FakeRequest &r) {
        std::lock_guard lock(mu);
        // With multi_source off, this answers as a store that does not have the route.
        if (!opts.multi_source)
            return mg_error(404, "Request does not match any route.");
        // One unreadable SKU in a filter value fails the whole request, even if the others listed
        // with it could be read. A client can get at those by asking again in smaller groups.
        for (const auto &[k, v] : r.params)
            if (k.find("[value]") != std::string::npos)
                for (const auto &sku : split_commas(v))
                    if (unreadable.count(sku))
                        return mg_error(500, "Internal Error. Details are available in Magento "
                                             "log file. Report ID: webapi-65f1");
        return search(r, source_items);
    });
    // The SKU arrives percent-decoded, so one with a "/" still reaches this route whole.
    server.route("GET", api + "/stockItems/(.+)", [this](const FakeRequest &r) {
        const std::string &sku = r.captures.at(0);
        std::lock_guard lock(mu);
        // Checked before the lookup, so an unreadable SKU answers 500 even when it has no stock
        // record.
        if (unreadable.count(sku))
            return mg_error(500, "Internal Error. Details are available in Magento log file.");
        auto it = stock_items.find(sku);
        if (it == stock_items.end())
            return mg_error(404, "The Product with the \"" + sku + "\" SKU doesn't exist.");
        return FakeResponse::json(it->second.dump());
    });
    server.route("GET", api + "/store/storeConfigs", [](const FakeRequest &r) {
        // The address is built from the request's Host header, so it matches whichever port the
        // client used.
        const std::string site = "http://" + r.header("Host") + "/";
        return FakeResponse::json(Json::array({{{"id", 1},
                                                {"code", "default"},
                                                {"website_id", 1},
                                                {"locale", "pt_BR"},
                                                {"base_currency_code", "BRL"},
                                                {"timezone", "America/Sao_Paulo"},
                                                {"base_url", site}}})
                                      .dump());
    });
}

MagentoSimulator::MagentoSimulator(MagentoSimulatorOptions opts) : m(std::make_unique<Impl>()) {
    // The options must be in place before seed(), which reads the counts, dates and seed from
    // them. No lock is needed, as the server has not been started yet. The handlers keep a pointer
    // to the Impl, whose address stays fixed on the heap.
    m->opts = std::move(opts);
    m->seed();
    m->install_routes();
}

// In Impl the server is declared before the mutex and the records, so it would be destroyed after
// them. Stopping it here keeps its threads from reading data that is already gone.
MagentoSimulator::~MagentoSimulator() { m->server.stop(); }

void MagentoSimulator::start() { m->server.start(); }
std::string MagentoSimulator::base_url() const { return m->server.base_url(); }
FakeServer &MagentoSimulator::server() { return m->server; }

void MagentoSimulator::set_orders(std::vector<Json> orders) {
    std::lock_guard lock(m->mu);
    m->orders = std::move(orders);
}
void MagentoSimulator::set_products(std::vector<Json> products) {
    std::lock_guard lock(m->mu);
    m->products = std::move(products);
    // The old children go with the old products, so call set_children() after this and not before.
    // Stock records and source items stay as they were.
    m->children.clear();
}
void MagentoSimulator::set_children(const std::string &parent_sku, std::vector<Json> children) {
    std::lock_guard lock(m->mu);
    m->children[parent_sku] = std::move(children);
}
void MagentoSimulator::set_stock_item(const std::string &sku, Json item) {
    std::lock_guard lock(m->mu);
    // Changes what the stockItems route answers; stock copied into product lists and the source
    // items keep their old values.
    m->stock_items[sku] = std::move(item);
}
std::optional<Json> MagentoSimulator::stock_item(const std::string &sku) const {
    std::lock_guard lock(m->mu);
    auto it = m->stock_items.find(sku);
    if (it == m->stock_items.end())
        return std::nullopt;
    return it->second;
}
void MagentoSimulator::set_source_items(std::vector<Json> items) {
    std::lock_guard lock(m->mu);
    m->source_items = std::move(items);
}
std::vector<Json> MagentoSimulator::source_items() const {
    std::lock_guard lock(m->mu);
    return m->source_items;
}
void MagentoSimulator::set_unreadable_stock(std::set<std::string> skus) {
    std::lock_guard lock(m->mu);
    // Replaces the whole set, so passing an empty one makes all stock readable again.
    m->unreadable = std::move(skus);
}
std::vector<Json> MagentoSimulator::orders() const {
    std::lock_guard lock(m->mu);
    return m->orders;
}
std::vector<Json> MagentoSimulator::products() const {
    std::lock_guard lock(m->mu);
    return m->products;
}
std::vector<Json> MagentoSimulator::children(const std::string &parent_sku) const {
    std::lock_guard lock(m->mu);
    auto it = m->children.find(parent_sku);
    // An unknown SKU gives an empty list here, where the children route answers 404.
    return it == m->children.end() ? std::vector<Json>{} : it->second;
}

} // namespace morvelta::fakes
