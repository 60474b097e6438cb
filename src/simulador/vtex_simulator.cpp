// The simulated VTEX store's HTTP face: routes, credentials, the platform's limits and faults.

#include "simulador/vtex_simulator.h"

#include "common/relogio.h"
#include "simulador/detail/calendar.h"
#include "simulador/detail/rng.h"
#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <atomic>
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

FakeResponse vtex_json(std::string body, int status = 200) {
    FakeResponse r = FakeResponse::json(std::move(body), status);
    r.content_type = VTEX_JSON;
    return r;
}

// VTEX's error document.
FakeResponse vtex_error(int status, const std::string &message, const std::string &code = "1") {
    // Building the document with nlohmann escapes the message, which matters where a handler puts
    // raw query text into it.
    return vtex_json(
        nlohmann::json{{"error", {{"code", code}, {"message", message}, {"exception", nullptr}}}}
            .dump(),
        status);
}

// A document of the store by the id in the path, or VTEX's 404 when the store has none.
FakeResponse document(std::string body, const std::string &missing, const std::string &code = "1") {
    // Lookups report an unknown id with an empty body, so an empty body must reach this point as
    // it is.
    if (body.empty())
        return vtex_error(404, missing, code);
    return vtex_json(std::move(body));
}

// Gives nullopt for an absent, empty, non-numeric or out-of-range value. Callers that have a
// default test for absence themselves, so page=abc is an error where a missing page means 1.
std::optional<long long> to_int(const std::optional<std::string> &s) {
    if (!s || s->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*s, &used);
        // A number followed by other text is refused: for "3x", stoll returns 3 with used = 1
        // while the size is 2.
        if (used != s->size())
            return std::nullopt;
        return v;
    } catch (const std::exception &) {
        // Covers both exceptions of stoll: no number in the text, and a number too large or too
        // small.
        return std::nullopt;
    }
}

} // namespace

// State and handlers behind VtexSimulator. The setters may change credentials, faults, stock and
// order statuses while requests read them, so mu guards those fields; opt and the store are read
// without it. mu isn't recursive, so a method that takes it can't be called with it held.
struct VtexSimulator::Impl {
    // store and server read opt, not o, which is moved from by then. This works because opt is
    // declared, and so initialised, before them.
    explicit Impl(VtexStoreOptions o) : opt(std::move(o)), store(opt), server(opt.threads) {}

    // Stays as given: set_credentials() and set_faults() change the copies below, so options()
    // goes on returning the initial values.
    VtexStoreOptions opt;
    VtexStore store;
    FakeServer server;

    std::mutex mu; // credentials, faults
    std::string app_key, app_token;
    VtexFaults faults;
    // Atomic because random_fault() takes its number outside the lock.
    std::atomic<std::uint64_t> fault_draws{0};

    // A planned failure of one page of the order list. When remaining reaches 0 the entry stays in
    // the list but no longer fires.
    struct PageFault {
        int page;
        int status;
        int remaining; // < 0: always
    };
    // Searched in the order the failures were added.
    std::vector<PageFault> page_faults;

    // Stock that moves: fixed quantities per SKU, and the drift between reads.
    std::map<std::string, std::int64_t> stock_fixed;
    // Counts only the reads that drift applies to; reads made with drift off, or with a fixed
    // stock, leave it as it is.
    std::map<std::string, std::uint64_t> stock_reads;
    bool stock_drift = false;

    // Orders whose status changed since the store was generated: id -> status, last change.
    std::map<std::string, std::pair<std::string, std::string>> changed;

    /// `doc` (a list entry or a detail document of order `id`) with the order's changed status
    /// and last change, when it has them.
    std::string with_changes(const std::string &id, std::string doc) {
        // Copied out so that the JSON is parsed without mu held, and other requests don't wait for
        // it.
        std::pair<std::string, std::string> change;
        {
            std::lock_guard lock(mu);
            auto it = changed.find(id);
            if (it == changed.end())
                return doc;
            change = it->second;
        }
        // A status can be set for an id the store doesn't have; its empty document stays empty, so
        // the order still answers 404.
        if (doc.empty())
            return doc;
        // Parsed as ordered_json so the other fields keep their places in the document.
        auto j = nlohmann::ordered_json::parse(doc);
        j["status"] = change.first;
        j["lastChange"] = change.second;
        return j.dump();
    }

    // Writes a single-warehouse inventory for stock set by a test or moved by drift. The quantity
    // is taken as given, with nothing reserved.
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

    // Three sources in order of priority: stock set by set_stock(), the store's own document, and
    // the store's quantity with drift applied. The choice and the read count are made under one
    // lock, so a setter can't change the flags halfway.
    std::string inventory(const std::string &sku_id) {
        const VtexSkuTruth *s = store.sku(sku_id);
        std::int64_t qty = 0;
        std::uint64_t read = 0;
        {
            std::lock_guard lock(mu);
            // The s test keeps an unknown SKU unknown even if a stock was set for it. Fixed stock
            // comes before drift, so it stays put while drift is on.
            if (auto it = stock_fixed.find(sku_id); it != stock_fixed.end() && s)
                return one_warehouse(sku_id, it->second);
            // The null test comes before the uses of s. Kits, unlimited SKUs and those without an
            // inventory keep the store's document.
            if (!stock_drift || !s || !s->inventory_found || s->unlimited() || s->is_kit)
                return store.inventory_json(sku_id);
            // The operator [] starts a new SKU at 0, so its first read is number 1 and is shown
            // unmoved.
            read = ++stock_reads[sku_id];
        }
        // The base is the store's quantity on each read: a SKU that ran out on read 2 can be back
        // at its full stock on read 3.
        qty = s->available();
        if (read >= 2) {
            // One draw per SKU and read: most SKUs keep their stock.
            std::uint64_t h = 1469598103934665603ull; // FNV-1a: the same draw on every library
            for (unsigned char c : sku_id)
                h = (h ^ c) * 1099511628211ull;
            // The draw depends on seed, SKU and read number alone, so a test that reads in the
            // same way sees the same stock, even with other SKUs read in between.
            detail::Rng r(detail::mix_seed(detail::mix_seed(opt.seed, h), read));
            const std::uint64_t roll = r.below(100);
            // One roll from 0 to 99 decides. Empty SKU: below 35, a refill of 3 to 12 units. SKU
            // with stock: 0 to 5 empties it, 6 to 24 takes 1 to 3 units, 25 and up changes
            // nothing. A stock of 5 with roll 10 ends between 2 and 4.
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

    // Token first, then key: the limited key is accepted only together with the same token as the
    // full one.
    Access access(const FakeRequest &req) {
        const std::string key = req.header("X-VTEX-API-AppKey");
        const std::string token = req.header("X-VTEX-API-AppToken");
        // Held over both comparisons, so a request is judged against one pair and not a mix of old
        // and new while set_credentials() runs.
        std::lock_guard lock(mu);
        if (token.empty() || token != app_token)
            return Access::Denied;
        if (key == app_key)
            return Access::Full;
        // An unset limited key is empty, as a missing key header may be; without the first test
        // the two would match.
        if (!opt.limited_app_key.empty() && key == opt.limited_app_key)
            return Access::Limited;
        return Access::Denied;
    }

    // Credentials first, as the platform does: 401 for an unknown pair, 403 for a key without
    // permission on a private API (all but the public catalogue).
    std::optional<FakeResponse> check(const FakeRequest &req) {
        // The route is recognised by its pattern, so these constants have to be the ones
        // registered in the constructor.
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

    // Decides by one draw whether this request fails: the interval from 0 to 1 is split into a 429
    // part, a 503 part and the rest, which is served.
    std::optional<FakeResponse> random_fault() {
        VtexFaults f;
        {
            std::lock_guard lock(mu);
            // A snapshot, so both rates and the retry value come from the same set_faults() call.
            f = faults;
        }
        // With both rates off no number is used up, so requests sent before faults are switched on
        // don't shift the later draws.
        if (f.rate_429 <= 0 && f.rate_5xx <= 0)
            return std::nullopt;
        // The n-th draw is fixed by the seed. With parallel requests, which of them gets which
        // number depends on timing. The xor keeps this sequence apart from others made from the
        // same seed.
        detail::Rng r(detail::mix_seed(opt.seed ^ 0xFA017ULL, fault_draws++));
        const double u = r.unit();
        if (u < f.rate_429)
            return FakeResponse::too_many_requests(f.retry_after);
        // The rates are added because the 503 part begins where the 429 part ends: with 0.1 and
        // 0.05, u = 0.12 gives a 503 and u = 0.2 passes.
        if (u < f.rate_429 + f.rate_5xx)
            return vtex_error(503, "Service Unavailable");
        return std::nullopt;
    }

    // Answers with a planned failure when the request is for the order list and names a page that
    // has one.
    std::optional<FakeResponse> page_fault(const FakeRequest &req) {
        static const std::regex list_re(VTEX_ORDER_LIST_RE);
        // An interceptor isn't tied to a route, so the path is matched here. Otherwise a page
        // parameter on another endpoint would use up a failure.
        if (!std::regex_match(req.path, list_re))
            return std::nullopt;
        const auto page = to_int(req.param("page"));
        std::lock_guard lock(mu);
        for (auto &f : page_faults) {
            // Spent entries are skipped, so a later one for the same page takes over: page 2 with
            // 500 once and then 503 twice answers 500, 503, 503 and is then served. A request that
            // names no page matches none.
            if (!page || *page != f.page || f.remaining == 0)
                continue;
            // A negative count is left alone, which makes the failure permanent until
            // clear_faults().
            if (f.remaining > 0)
                --f.remaining;
            return vtex_error(f.status, "Simulated failure of page " + std::to_string(f.page));
        }
        return std::nullopt;
    }

    // Validates, cuts the creation window out of the sorted orders, then writes one page of
    // entries followed by paging and totals for the whole window.
    FakeResponse order_list(const FakeRequest &req) {
        // The default applies only to an absent parameter; an unreadable one becomes nullopt and
        // is refused below.
        const auto per_page = req.param("per_page") ? to_int(req.param("per_page")) : 15LL;
        const auto page = req.param("page") ? to_int(req.param("page")) : 1LL;
        if (!per_page || *per_page < 1 || *per_page > VTEX_MAX_PER_PAGE)
            return vtex_error(400, "per_page must be between 1 and 100");
        if (!page || *page < 1)
            return vtex_error(400, "Invalid page");
        if (*page > VTEX_MAX_PAGES)
            return vtex_error(400, "Max page exceed ( 30 ), refine filter");

        // These limits leave the window open at both ends when no filter is sent.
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
        // Relies on orders sorted by ascending creation_ms. The window is the half-open index
        // range from lo to hi, and takes in orders created exactly at from or at to.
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
        // If to is before from, hi can be smaller than lo; the total is then 0, as is the number
        // of pages.
        const long long total = std::max<long long>(hi - lo, 0);
        // Rounds up without floating point: 31 orders at 15 a page give (31 + 14) / 15 = 3.
        const long long pages = (total + *per_page - 1) / *per_page;

        std::string body = "{\"list\":[";
        const long long first = (*page - 1) * *per_page;
        // min stops a short last page at total: with 31 orders and 15 a page, page 3 holds only k
        // = 30. Beyond the last page nothing is written.
        for (long long k = first; k < std::min(total, first + *per_page); ++k) {
            // lo and hi frame the window, so both directions stay inside it: ascending starts at
            // lo, descending at hi - 1, the newest order.
            const auto idx = static_cast<std::size_t>(asc ? lo + k : hi - 1 - k);
            if (k > first)
                body += ',';
            // The order is located by its creation time in the store, so a changed status or last
            // change shows in the entry without moving it to another page.
            body += with_changes(all[idx].orderId, store.order_list_entry_json(all[idx]));
        }
        // Runs over the window and not the page, as the statistics describe the full result.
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
        // Closes the list; the text of tail without its first brace then supplies the remaining
        // keys and the final brace.
        body += "],";
        body += rest.substr(1); // splice the other keys after "list"
        return vtex_json(std::move(body));
    }

    // Serves either a slice of the catalogue or, with productId filters, a slice of those
    // products. Both ends of the range are included and the first position is 0.
    FakeResponse search(const FakeRequest &req) {
        const auto from = req.param("_from") ? to_int(req.param("_from")) : 0LL;
        const auto to = req.param("_to") ? to_int(req.param("_to")) : 9LL;
        if (!from || !to || *from < 0 || *to < *from)
            return vtex_error(400, "Invalid _from/_to range");
        // Only a positive limit is enforced.
        if (opt.search_from_limit > 0 && *from > opt.search_from_limit)
            return vtex_error(400, "Parameter _from can't be greater than " +
                                       std::to_string(opt.search_from_limit) + ".");
        if (*to - *from + 1 > VTEX_MAX_SEARCH_RANGE)
            return vtex_error(400, "The maximum number of items per request is 50");
        // fq=productId:<id>, repeated: the products of those ids.
        std::vector<std::string> ids;
        // fq may be repeated, so its values are read as a range of the multimap. Filters of
        // another kind are skipped, and with no productId among them the search is over the whole
        // catalogue.
        for (auto [it, end] = req.params.equal_range("fq"); it != end; ++it)
            if (it->second.starts_with("productId:"))
                ids.push_back(it->second.substr(10));
        int total = store.catalogue_size();
        std::string body;
        if (ids.empty()) {
            body = store.search_json(static_cast<int>(*from), static_cast<int>(*to));
        } else {
            // The set removes repeated ids from the count: for ids 7, 7 and 8 with only 7 listed,
            // total is 1.
            const std::set<std::string> distinct(ids.begin(), ids.end());
            total = static_cast<int>(
                std::count_if(distinct.begin(), distinct.end(),
                              [&](const auto &id) { return store.lists_product(id); }));
            body = store.products_json(ids, static_cast<int>(*from), static_cast<int>(*to));
        }
        // Partial content: the header gives the range requested and the full total, so a client
        // can tell from total where to stop even if the range goes past it.
        FakeResponse res = vtex_json(std::move(body), 206);
        res.headers.emplace_back("resources", std::to_string(*from) + "-" + std::to_string(*to) +
                                                  "/" + std::to_string(total));
        return res;
    }

    // The product and SKU id listing: 1-based positions, at most 250 a request, no cap.
    FakeResponse product_ids(const FakeRequest &req) {
        const auto from = req.param("_from") ? to_int(req.param("_from")) : 1LL;
        const auto to = req.param("_to") ? to_int(req.param("_to")) : 10LL;
        // Here the first position is 1, unlike in search(), so a _from of 0 is refused.
        if (!from || !to || *from < 1 || *to < *from)
            return vtex_error(400, "Invalid _from/_to range");
        if (*to - *from + 1 > VTEX_MAX_PRODUCT_IDS_RANGE)
            return vtex_error(400, "The maximum number of records per request is 250");
        return vtex_json(store.product_ids_json(static_cast<int>(*from), static_cast<int>(*to)));
    }

    // Answers an array with at most one client. An unknown user, or no _where, gives an empty
    // array and not an error.
    FakeResponse master_data(const FakeRequest &req) {
        const std::string where = req.param("_where").value_or("");
        // Accepts the id with or without quotes and with spaces around the equals sign; the
        // captured group leaves them out. regex_match needs the whole clause to fit, so a second
        // condition is refused.
        static const std::regex where_re(R"re(userId\s*=\s*"?([^"\s]*)"?)re");
        std::smatch m;
        if (!where.empty() && !std::regex_match(where, m, where_re))
            return vtex_error(400, "Invalid _where clause: " + where);
        const std::vector<std::string> fields =
            detail::split_commas(req.param("_fields").value_or("id"));
        nlohmann::ordered_json docs = nlohmann::json::array();
        if (!where.empty()) {
            const auto &emails = store.real_emails();
            // The map is keyed by user id, so id and userId both return that key. Any requested
            // field other than these and email comes back as null.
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
        const auto n = docs.size();
        res.headers.emplace_back("REST-Content-Range",
                                 "resources 0-" + std::to_string(n) + "/" + std::to_string(n));
        return res;
    }
};

// The options' credentials and faults are copied into fields the setters can change under mu,
// before any handler is registered to read them.
VtexSimulator::VtexSimulator(VtexStoreOptions opt) : m(std::make_unique<Impl>(std::move(opt))) {
    m->app_key = m->opt.app_key;
    m->app_token = m->opt.app_token;
    m->faults = m->opt.faults;
    m->server.set_latency(m->opt.latency_s);
    m->server.set_recording(m->opt.record_requests);
    // The failure planned for a page is registered ahead of the random one; clear_faults() puts
    // them back in the same order.
    m->server.intercept([this](const FakeRequest &r) { return m->page_fault(r); });
    m->server.intercept([this](const FakeRequest &) { return m->random_fault(); });
    // check() answers with a 401 or 403 to refuse, or with nothing to let the request through.
    m->server.guard([this](const FakeRequest &r) { return m->check(r); });
    m->server.route("GET", VTEX_ORDER_LIST_RE,
                    [this](const FakeRequest &r) { return m->order_list(r); });
    // The documents by id: group 2 of each pattern.
    m->server.route("GET", VTEX_ORDER_DETAIL_RE, [this](const FakeRequest &r) {
        const std::string &id = r.captures.at(1);
        return document(m->with_changes(id, m->store.order_detail_json(id)), "Order not found",
                        "OMS003");
    });
    m->server.route("GET", VTEX_VARIATIONS_RE, [this](const FakeRequest &r) {
        return document(m->store.variations_json(r.captures.at(1)), "Product not found");
    });
    m->server.route("GET", VTEX_SEARCH_RE, [this](const FakeRequest &r) { return m->search(r); });
    m->server.route("GET", VTEX_PRODUCT_IDS_RE,
                    [this](const FakeRequest &r) { return m->product_ids(r); });
    m->server.route("GET", VTEX_INVENTORY_RE, [this](const FakeRequest &r) {
        return document(m->inventory(r.captures.at(1)), "SKU not found in any warehouse");
    });
    m->server.route("GET", VTEX_MASTER_DATA_RE,
                    [this](const FakeRequest &r) { return m->master_data(r); });
}

// The handlers use m, so the server is stopped before m is destroyed.
VtexSimulator::~VtexSimulator() { stop(); }

void VtexSimulator::start() { m->server.start(); }
void VtexSimulator::stop() { m->server.stop(); }
std::string VtexSimulator::base_url() const { return m->server.base_url(); }
int VtexSimulator::port() const { return m->server.port(); }
const VtexStoreOptions &VtexSimulator::options() const { return m->opt; }
const VtexStore &VtexSimulator::store() const { return m->store; }
FakeServer &VtexSimulator::server() { return m->server; }

void VtexSimulator::set_latency(double seconds) { m->server.set_latency(seconds); }

// Replaces both values under one lock. The limited key stays as in the options, but it now needs
// the new token too.
void VtexSimulator::set_credentials(std::string app_key, std::string app_token) {
    std::lock_guard lock(m->mu);
    m->app_key = std::move(app_key);
    m->app_token = std::move(app_token);
}

// Takes effect from the next snapshot in random_fault(). The draw counter isn't reset, so the
// sequence goes on.
void VtexSimulator::set_faults(VtexFaults faults) {
    std::lock_guard lock(m->mu);
    m->faults = std::move(faults);
}

// Scripts count copies of a 429 for any method on the matching paths. max comes before the cast
// because a negative count would turn into a huge size_t; it gives no copies instead.
void VtexSimulator::throttle(const std::string &path_regex, int count, std::string retry_after) {
    m->server.script("*", path_regex,
                     std::vector<FakeResponse>(static_cast<std::size_t>(std::max(count, 0)),
                                               FakeResponse::too_many_requests(retry_after)));
}

void VtexSimulator::fail(const std::string &path_regex, int count, int status) {
    m->server.script("*", path_regex,
                     std::vector<FakeResponse>(static_cast<std::size_t>(std::max(count, 0)),
                                               vtex_error(status, "Simulated failure")));
}

void VtexSimulator::stall(const std::string &path_regex, int count, double seconds) {
    // The scripted answer is a 504 that carries the delay, so a client that waits long enough
    // still gets an error and not the document.
    FakeResponse slow = vtex_error(504, "Gateway Timeout");
    slow.delay_s = seconds;
    m->server.script("*", path_regex,
                     std::vector<FakeResponse>(static_cast<std::size_t>(std::max(count, 0)), slow));
}

void VtexSimulator::drop(const std::string &path_regex, int count) {
    // The body is only a filler: what matters is the drop_connection flag.
    FakeResponse cut = vtex_json("{}");
    cut.drop_connection = true;
    m->server.script("*", path_regex,
                     std::vector<FakeResponse>(static_cast<std::size_t>(std::max(count, 0)), cut));
}

// A negative times is stored as -1, for a failure without end. With 0 the entry is added but
// doesn't fire.
void VtexSimulator::fail_order_page(int page, int status, int times) {
    std::lock_guard lock(m->mu);
    m->page_faults.push_back({page, status, times < 0 ? -1 : times});
}

void VtexSimulator::set_stock(const std::string &sku_id, std::int64_t available) {
    std::lock_guard lock(m->mu);
    // Setting a SKU again replaces its earlier value. clear_faults() doesn't remove it.
    m->stock_fixed[sku_id] = available;
}

void VtexSimulator::set_order_status(const std::string &order_id, std::string status,
                                     std::string last_change) {
    std::lock_guard lock(m->mu);
    // Kept apart from the store, whose orders stay as generated; with_changes() lays the change
    // over the list entry and the detail.
    m->changed[order_id] = {std::move(status), std::move(last_change)};
}

void VtexSimulator::set_stock_drift(bool on) {
    std::lock_guard lock(m->mu);
    m->stock_drift = on;
}

// Removes planned, random and scripted failures. Credentials, fixed stock, drift and changed
// orders aren't faults and stay.
void VtexSimulator::clear_faults() {
    {
        // Released before the calls into the server, whose interceptors take mu themselves.
        std::lock_guard lock(m->mu);
        m->page_faults.clear();
        m->faults = VtexFaults{};
    }
    // Scripts go; the two interceptors of this simulator stay (they read the state above).
    m->server.clear_faults();
    // The server's clear_faults() is followed by registering both again, so failures set later
    // still work.
    m->server.intercept([this](const FakeRequest &r) { return m->page_fault(r); });
    m->server.intercept([this](const FakeRequest &) { return m->random_fault(); });
}

// Depends on seed alone, so code that needs the demo's catalogue and stock can rebuild them
// without starting the store.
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
    // Takes its seed from the system: two starts with the same seed argument share the catalogue
    // but not the credentials.
    detail::Rng r((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    VtexStoreOptions opt = demo_store_options(seed);
    opt.app_key = "vtexappkey-lojademo-" + r.hex(6);
    opt.app_token = r.hex(48);
    // Orders over the last 90 days up to now, so every default period of the page shows data.
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(agora().time_since_epoch()).count();
    const std::int64_t span = 90 * detail::DAY_MS;
    // A generator of its own, apart from the random one above, so the offsets repeat for a given
    // seed. They are subtracted from now and stay below 90 days, so the orders end at the present.
    detail::Rng times(detail::mix_seed(seed, 99));
    for (int i = 0; i < 900; ++i)
        opt.creation_times_ms.push_back(
            now_ms - static_cast<std::int64_t>(times.below(static_cast<std::uint64_t>(span))));
    // The count is derived from the list, so the two can't disagree.
    opt.orders = static_cast<int>(opt.creation_times_ms.size());

    DemoStore demo;
    // These copies have to be made before opt is moved from.
    demo.account = opt.account;
    demo.app_key = opt.app_key;
    demo.app_token = opt.app_token;
    demo.sim = std::make_unique<VtexSimulator>(std::move(opt));
    demo.sim->start();
    // Read after start(), when the server has its port.
    demo.base_url = demo.sim->base_url();
    return demo;
}

} // namespace morvelta::simulador
