// The simulated VTEX store's HTTP face: routes, credentials and the platform's limits.

#include "simulador/vtex_server.h"

#include "common/clock.h"
#include "simulador/detail/calendar.h"
#include "simulador/detail/rng.h"
#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>

namespace morvelta::simulador {

namespace {

// VTEX declares its JSON with the charset.
constexpr const char *VTEX_JSON = "application/json; charset=utf-8";

// A document of the store by the id in the path, or VTEX's 404 when the store has none.
FakeResponse document(std::string body, const std::string &missing, const std::string &code = "1") {
    // The empty string stands for "not found", so with_changes() and inventory() have to hand an
    // empty document on unchanged for the 404 to come out here.
    if (body.empty())
        return vtex_error(404, missing, code);
    return vtex_json(std::move(body));
}

// Reads a whole query value as an integer. Handlers use their default only when the parameter is
// absent: a value that is present but unreadable gives nullopt, which they answer with a 400.
std::optional<long long> to_int(const std::optional<std::string> &s) {
    if (!s || s->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*s, &used);
        // stoll stops at the first character it can't use: "10abc" gives 10 with used = 2 out of
        // 5, and is refused here.
        if (used != s->size())
            return std::nullopt;
        return v;
    } catch (const std::exception &) {
        // stoll throws both on text that holds no number and on a number beyond long long.
        return std::nullopt;
    }
}

} // namespace

FakeResponse vtex_json(std::string body, int status) {
    FakeResponse r = FakeResponse::json(std::move(body), status);
    r.content_type = VTEX_JSON;
    return r;
}

FakeResponse vtex_error(int status, const std::string &message, const std::string &code) {
    // dump() escapes the message, so quotes in query text echoed into it, such as a bad filter,
    // keep the JSON valid.
    return vtex_json(
        nlohmann::json{{"error", {{"code", code}, {"message", message}, {"exception", nullptr}}}}
            .dump(),
        status);
}

// State and handlers behind VtexServer. Requests may run at the same time: the store is read
// without a lock, and mu covers only the drift flag and the read counts. Stock, order status and
// credentials that a derived class may replace are asked of owner, through its virtual methods,
// when a request needs them.
struct VtexServer::Impl {
    // Members are initialised in the order they are declared, so opt has to stay ahead of store
    // and server: both read it once o has been moved from. The owner is still being constructed
    // here, so only its reference is kept.
    Impl(VtexServer &owner, VtexStoreOptions o, std::unique_ptr<LoopbackServer> http)
        : owner(owner), opt(std::move(o)), store(opt),
          server(http ? std::move(http) : std::make_unique<LoopbackServer>(opt.threads)) {}

    VtexServer &owner;
    VtexStoreOptions opt;
    VtexStore store;
    std::unique_ptr<LoopbackServer> server;

    std::mutex mu; // the stock drift

    // Stock that moves between reads.
    std::map<std::string, std::uint64_t> stock_reads;
    // Guarded by mu, like stock_reads. Switching it off keeps the counts, so a later switch on
    // continues from them.
    bool stock_drift = false;

    /// `doc` (a list entry or a detail document of order `id`) with the order's changed status
    /// and last change, when it has them.
    std::string with_changes(const std::string &id, std::string doc) const {
        const auto change = owner.changed_status(id);
        // An empty doc is an order the store doesn't have; it goes back empty because parsing it
        // would throw and document() needs it for the 404.
        if (!change || doc.empty())
            return doc;
        // ordered_json keeps the keys in the document's order, where plain json would sort them.
        auto j = nlohmann::ordered_json::parse(doc);
        j["status"] = change->first;
        j["lastChange"] = change->second;
        return j.dump();
    }

    // The inventory document for a quantity that replaces the store's own: a single warehouse
    // holds it, with nothing reserved.
    static std::string one_warehouse(const std::string &sku_id, std::int64_t qty) {
        nlohmann::json balance = nlohmann::json::array();
        balance.push_back({{"warehouseId", "1_1"},
                           {"warehouseName", "Principal"},
                           {"totalQuantity", qty},
                           {"reservedQuantity", 0},
                           {"hasUnlimitedQuantity", false},
                           {"timeToRefill", nullptr},
                           {"dateOfSupplyUtc", nullptr},
                           {"leadTime", "00:00:00"}});
        return nlohmann::json{{"skuId", sku_id}, {"balance", balance}}.dump();
    }

    // Picks the source of a SKU's stock: a fixed quantity first, then the store's own document
    // when drift is off or doesn't apply, else the store's quantity moved by a draw. An unknown
    // SKU gets no fixed quantity and takes the store's answer.
    std::string inventory(const std::string &sku_id) {
        const VtexSkuTruth *s = store.sku(sku_id);
        if (s)
            if (const auto fixed = owner.fixed_stock(sku_id))
                return one_warehouse(sku_id, *fixed);
        std::int64_t qty = 0;
        std::uint64_t read = 0;
        {
            std::lock_guard lock(mu);
            // s is tested before it is dereferenced, so an unknown SKU ends here. Kits, unlimited
            // stock and SKUs without an inventory don't drift, and their reads aren't counted.
            if (!stock_drift || !s || !s->inventory_found || s->unlimited() || s->is_kit)
                return store.inventory_json(sku_id);
            // Counting under the lock gives two simultaneous reads of a SKU different numbers, and
            // so separate draws.
            read = ++stock_reads[sku_id];
        }
        // A drifting read starts from the store's quantity, not from the previous answer, so
        // changes don't pile up over many reads. The first read shows it as it is.
        qty = s->available();
        if (read >= 2) {
            // One draw per SKU and read: most SKUs keep their stock.
            std::uint64_t h = 1469598103934665603ull; // FNV-1a: the same draw on every library
            for (unsigned char c : sku_id)
                h = (h ^ c) * 1099511628211ull;
            // Seed, SKU and read number fix the draw, so the same reads give the same stock in
            // another run, whatever other SKUs are read in between.
            detail::Rng r(detail::mix_seed(detail::mix_seed(opt.seed, h), read));
            const std::uint64_t roll = r.below(100);
            // With roll from 0 to 99, an empty SKU gets 3 to 12 units in 35 cases of 100. One in
            // stock runs out in 6, loses 1 to 3 units in the next 19 and stays as it is in 75.
            // With 2 units and a loss of 3, max holds the result at 0.
            if (qty == 0 && roll < 35)
                qty = 3 + static_cast<std::int64_t>(r.below(10)); // replenished
            else if (qty > 0 && roll < 6)
                qty = 0; // ran out
            else if (qty > 0 && roll < 25)
                qty = std::max<std::int64_t>(0, qty - 1 - static_cast<std::int64_t>(r.below(3)));
        }
        return one_warehouse(sku_id, qty);
    }

    enum class Access { Denied, Limited, Full };

    // The full and the limited key share one token, so the token is checked first and a wrong one
    // is denied whatever the key. An empty token is denied even if the accepted one is empty.
    Access access(const FakeRequest &req) {
        const std::string key = req.header("X-VTEX-API-AppKey");
        const std::string token = req.header("X-VTEX-API-AppToken");
        // Asked anew for each check, so an override can change the pair while the server runs.
        const auto [app_key, app_token] = owner.credentials();
        if (token.empty() || token != app_token)
            return Access::Denied;
        if (key == app_key)
            return Access::Full;
        // Without the empty test, a store with no limited key would take a request lacking the key
        // header for a limited one.
        if (!opt.limited_app_key.empty() && key == opt.limited_app_key)
            return Access::Limited;
        return Access::Denied;
    }

    // Credentials first, as the platform does: 401 for an unknown pair, 403 for a key without
    // permission on a private API (all but the public catalogue).
    std::optional<FakeResponse> check(const FakeRequest &req) {
        // Compares with the pattern constants the constructor registers, so the two public routes
        // have to be registered with exactly these.
        const bool private_api = req.route != VTEX_VARIATIONS_RE && req.route != VTEX_SEARCH_RE;
        switch (access(req)) {
        case Access::Full:
            return std::nullopt;
        case Access::Limited:
            if (!private_api)
                return std::nullopt;
            return vtex_error(403, "Forbidden: the app key has no permission for this resource");
        case Access::Denied:
            break;
        }
        return vtex_error(401, "Unauthorized: invalid X-VTEX-API-AppKey or X-VTEX-API-AppToken");
    }

    // Checks the parameters, finds the creation window by binary search, then writes the entries
    // of one page and the totals of the whole window.
    FakeResponse order_list(const FakeRequest &req) {
        const auto per_page = req.param("per_page") ? to_int(req.param("per_page")) : 15LL;
        const auto page = req.param("page") ? to_int(req.param("page")) : 1LL;
        if (!per_page || *per_page < 1 || *per_page > VTEX_MAX_PER_PAGE)
            return vtex_error(400, "per_page must be between 1 and 100");
        if (!page || *page < 1)
            return vtex_error(400, "Invalid page");
        if (*page > VTEX_MAX_PAGES)
            return vtex_error(400, "Max page exceed ( 30 ), refine filter");

        // Without a filter the widest possible range takes in every order.
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        std::int64_t to = std::numeric_limits<std::int64_t>::max();
        if (auto f = req.param("f_creationDate")) {
            auto window = parse_creation_filter(*f);
            if (!window)
                return vtex_error(400, "Invalid filter f_creationDate: " + *f);
            from = window->first;
            to = window->second;
        }
        const bool asc = req.param("orderBy").value_or("creationDate,desc") == "creationDate,asc";
        const auto &all = store.orders();
        // Both searches need the orders sorted by ascending creation_ms. lo is the first order at
        // or after from, hi the first one after to, so both ends count: for instants 10, 20, 20,
        // 30 and a window of 20 to 20, lo = 1 and hi = 3, which is 2 orders.
        const auto lo = std::lower_bound(all.begin(), all.end(), from,
                                         [](const VtexOrderTruth &o, std::int64_t t) {
                                             return o.creation_ms < t;
                                         }) -
                        all.begin();
        const auto hi = std::upper_bound(all.begin(), all.end(), to,
                                         [](std::int64_t t, const VtexOrderTruth &o) {
                                             return t < o.creation_ms;
                                         }) -
                        all.begin();
        // A window that ends before it starts can put hi below lo; that counts as no orders.
        const long long total = std::max<long long>(hi - lo, 0);
        // Rounds up: 25 orders at 10 a page give (25 + 9) / 10 = 3 pages, and no orders give 0.
        const long long pages = (total + *per_page - 1) / *per_page;

        // The entries arrive as JSON text, so the list is joined by hand and not built as a tree.
        std::string body = "{\"list\":[";
        const long long first = (*page - 1) * *per_page;
        // A page past the last begins at or beyond total, so the loop doesn't run and the answer
        // is an empty list, not an error.
        for (long long k = first; k < std::min(total, first + *per_page); ++k) {
            // Newest first counts back from hi: with lo = 0, hi = 25 and page 3 of 10, k goes from
            // 20 to 24 and idx from 4 down to 0.
            const auto idx = static_cast<std::size_t>(asc ? lo + k : hi - 1 - k);
            if (k > first)
                body += ',';
            body += with_changes(all[idx].orderId, store.order_list_entry_json(all[idx]));
        }
        // The sums cover the whole window, so they are the same on each of its pages.
        std::int64_t sum = 0, items = 0;
        for (auto i = lo; i < hi; ++i) {
            sum += all[static_cast<std::size_t>(i)].totalValue;
            items += all[static_cast<std::size_t>(i)].totalItems;
        }
        nlohmann::ordered_json tail;
        tail["facets"] = nlohmann::json::array();
        tail["paging"] = {
            {"total", total}, {"pages", pages}, {"currentPage", *page}, {"perPage", *per_page}};
        tail["stats"] = {{"stats",
                          {{"totalValue",
                            {{"Count", total},
                             {"Sum", sum},
                             {"Missing", 0},
                             {"Facets", nlohmann::json::object()}}},
                           {"totalItems",
                            {{"Count", total},
                             {"Sum", items},
                             {"Missing", 0},
                             {"Facets", nlohmann::json::object()}}}}}};
        tail["reportRecordsLimit"] = 50000;
        std::string rest = tail.dump();
        // tail is a complete object: it loses its opening brace, and its closing one ends the
        // document begun with "list".
        body += "],";
        body += rest.substr(1); // splice the other keys after "list"
        return vtex_json(std::move(body));
    }

    // Positions count from 0 and both ends are included, so the default range of 0 to 9 is 10
    // products.
    FakeResponse search(const FakeRequest &req) {
        const auto from = req.param("_from") ? to_int(req.param("_from")) : 0LL;
        const auto to = req.param("_to") ? to_int(req.param("_to")) : 9LL;
        if (!from || !to || *from < 0 || *to < *from)
            return vtex_error(400, "Invalid _from/_to range");
        // A limit of 0 or less switches this check off.
        if (opt.search_from_limit > 0 && *from > opt.search_from_limit)
            return vtex_error(400, "Parameter _from can't be greater than " +
                                       std::to_string(opt.search_from_limit) + ".");
        if (*to - *from + 1 > VTEX_MAX_SEARCH_RANGE)
            return vtex_error(400, "The maximum number of items per request is 50");
        // fq=productId:<id>, repeated: the products of those ids.
        std::vector<std::string> ids;
        // Other fq filters are ignored; if no productId filter is found, the whole catalogue is
        // searched. The prefix "productId:" is 10 characters long.
        for (auto [it, end] = req.params.equal_range("fq"); it != end; ++it)
            if (it->second.starts_with("productId:"))
                ids.push_back(it->second.substr(10));
        int total = store.catalogue_size();
        std::string body;
        if (ids.empty()) {
            body = store.search_json(static_cast<int>(*from), static_cast<int>(*to));
        } else {
            // An id repeated in the query counts once in total, and one the catalogue doesn't list
            // doesn't count. products_json still gets the ids as they were sent.
            const std::set<std::string> distinct(ids.begin(), ids.end());
            total = static_cast<int>(
                std::count_if(distinct.begin(), distinct.end(),
                              [&](const auto &id) { return store.lists_product(id); }));
            body = store.products_json(ids, static_cast<int>(*from), static_cast<int>(*to));
        }
        // 206 marks part of a larger result. The header repeats the range asked for even when
        // fewer products exist: the default range over 3 products gives "0-9/3".
        FakeResponse res = vtex_json(std::move(body), 206);
        res.headers.emplace_back("resources", std::to_string(*from) + "-" + std::to_string(*to) +
                                                  "/" + std::to_string(total));
        return res;
    }

    // The product and SKU id listing: 1-based positions, at most 250 a request, no cap.
    FakeResponse product_ids(const FakeRequest &req) {
        const auto from = req.param("_from") ? to_int(req.param("_from")) : 1LL;
        const auto to = req.param("_to") ? to_int(req.param("_to")) : 10LL;
        if (!from || !to || *from < 1 || *to < *from)
            return vtex_error(400, "Invalid _from/_to range");
        if (*to - *from + 1 > VTEX_MAX_PRODUCT_IDS_RANGE)
            return vtex_error(400, "The maximum number of records per request is 250");
        return vtex_json(store.product_ids_json(static_cast<int>(*from), static_cast<int>(*to)));
    }

    // Finds a client's document by user id. Without a _where, or for an unknown user, the answer
    // is an empty array with status 200.
    FakeResponse master_data(const FakeRequest &req) {
        const std::string where = req.param("_where").value_or("");
        // The quotes are optional and stay out of the group: userId="abc" and userId = abc both
        // capture abc. Being static, the pattern is compiled once.
        static const std::regex where_re(R"re(userId\s*=\s*"?([^"\s]*)"?)re");
        std::smatch m;
        // m points into where, so where has to outlive it. m is read below only for a non-empty
        // where, hence after a match.
        if (!where.empty() && !std::regex_match(where, m, where_re))
            return vtex_error(400, "Invalid _where clause: " + where);
        const std::vector<std::string> fields =
            detail::split_commas(req.param("_fields").value_or("id"));
        nlohmann::ordered_json docs = nlohmann::json::array();
        if (!where.empty()) {
            const auto &emails = store.real_emails();
            if (auto it = emails.find(m[1].str()); it != emails.end()) {
                nlohmann::ordered_json doc;
                for (const auto &f : fields) {
                    if (f == "email")
                        doc["email"] = it->second;
                    else if (f == "userId")
                        doc["userId"] = it->first;
                    else if (f == "id")
                        doc["id"] = it->first;
                    else
                        doc[f] = nullptr;
                }
                docs.push_back(std::move(doc));
            }
        }
        FakeResponse res = vtex_json(docs.dump());
        // At most one document is found, so the range reads 0-0/0 or 0-1/1.
        const auto n = docs.size();
        res.headers.emplace_back("REST-Content-Range",
                                 "resources 0-" + std::to_string(n) + "/" + std::to_string(n));
        return res;
    }
};

// The handlers registered below reach the state through m, so it has to be set first.
VtexServer::VtexServer(VtexStoreOptions opt, std::unique_ptr<LoopbackServer> http)
    : m(std::make_unique<Impl>(*this, std::move(opt), std::move(http))) {
    LoopbackServer &server = *m->server;
    server.set_latency(m->opt.latency_s);
    // check() returns an answer to refuse the request, or nothing to let it go on to its route.
    server.guard([this](const FakeRequest &r) { return m->check(r); });
    server.route("GET", VTEX_ORDER_LIST_RE,
                 [this](const FakeRequest &r) { return m->order_list(r); });
    // The documents by id: group 2 of each pattern.
    server.route("GET", VTEX_ORDER_DETAIL_RE, [this](const FakeRequest &r) {
        const std::string &id = r.captures.at(1);
        return document(m->with_changes(id, m->store.order_detail_json(id)), "Order not found",
                        "OMS003");
    });
    server.route("GET", VTEX_VARIATIONS_RE, [this](const FakeRequest &r) {
        return document(m->store.variations_json(r.captures.at(1)), "Product not found");
    });
    server.route("GET", VTEX_SEARCH_RE, [this](const FakeRequest &r) { return m->search(r); });
    server.route("GET", VTEX_PRODUCT_IDS_RE,
                 [this](const FakeRequest &r) { return m->product_ids(r); });
    server.route("GET", VTEX_INVENTORY_RE, [this](const FakeRequest &r) {
        return document(m->inventory(r.captures.at(1)), "SKU not found in any warehouse");
    });
    server.route("GET", VTEX_MASTER_DATA_RE,
                 [this](const FakeRequest &r) { return m->master_data(r); });
}

// Stops serving while m, which the handlers use, still exists.
VtexServer::~VtexServer() { stop(); }

void VtexServer::start() { m->server->start(); }
void VtexServer::stop() { m->server->stop(); }
std::string VtexServer::base_url() const { return m->server->base_url(); }
int VtexServer::port() const { return m->server->port(); }
const VtexStoreOptions &VtexServer::options() const { return m->opt; }
const VtexStore &VtexServer::store() const { return m->store; }
LoopbackServer &VtexServer::http() { return *m->server; }

std::optional<std::pair<std::string, std::string>>
VtexServer::changed_status(const std::string &) const {
    return std::nullopt;
}

std::optional<std::int64_t> VtexServer::fixed_stock(const std::string &) const {
    // nullopt and not 0, since 0 would fix the stock at none.
    return std::nullopt;
}

void VtexServer::set_latency(double seconds) { m->server->set_latency(seconds); }

std::pair<std::string, std::string> VtexServer::credentials() const {
    return {m->opt.app_key, m->opt.app_token};
}

void VtexServer::set_stock_drift(bool on) {
    // Requests may be reading the flag at this moment.
    std::lock_guard lock(m->mu);
    m->stock_drift = on;
}

VtexStoreOptions demo_store_options(std::uint64_t seed) {
    VtexStoreOptions opt;
    opt.seed = seed;
    opt.account = "lojademo";
    opt.skus = 300;
    opt.spread_stock = true;
    opt.realistic_rates = true;
    opt.threads = 48;
    return opt;
}

DemoStore start_demo_store(std::uint64_t seed) {
    std::random_device rd;
    // Seeded by the system and not by seed, so the credentials change between starts while the
    // catalogue doesn't. One draw fills the upper 32 bits, the other the lower.
    detail::Rng r((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    VtexStoreOptions opt = demo_store_options(seed);
    opt.app_key = "vtexappkey-lojademo-" + r.hex(6);
    opt.app_token = r.hex(48);
    // Orders over the last 90 days up to now, so every default period of the page shows data.
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch())
            .count();
    const std::int64_t span = 90 * detail::DAY_MS;
    // The offsets come from seed, so the spacing of the orders repeats between runs while the
    // whole set moves with the present. An offset is at least 0 and below span, so no order lies
    // in the future.
    detail::Rng times(detail::mix_seed(seed, 99));
    for (int i = 0; i < 900; ++i)
        opt.creation_times_ms.push_back(
            now_ms - static_cast<std::int64_t>(times.below(static_cast<std::uint64_t>(span))));
    opt.orders = static_cast<int>(opt.creation_times_ms.size());

    DemoStore demo;
    // Copied now because opt is moved into the server below.
    demo.account = opt.account;
    demo.app_key = opt.app_key;
    demo.app_token = opt.app_token;
    demo.sim = std::make_unique<VtexServer>(std::move(opt));
    demo.sim->start();
    // The free port is bound on start, so the address is read after it.
    demo.base_url = demo.sim->base_url();
    return demo;
}

} // namespace morvelta::simulador
