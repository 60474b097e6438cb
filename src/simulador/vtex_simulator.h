#pragma once
// A simulated VTEX store: a seeded generator of a realistic store (orders with payments,
// cancellations, antifraud and risk data, notes, status history and UTM tags; customers with
// masked e-mails in the orders and the real ones in Master Data; a catalogue with variations,
// kits, SKUs without price and multi-warehouse or unlimited stock) and a loopback HTTP server
// that speaks the endpoints, query keys, headers and fields the VTEX client reads, with the
// platform's limits (at most 30 pages of at most 100 orders per query) and scripted faults.
// Any account name is served at base_url(); the Host header is ignored.

#include "simulador/fake_server.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::simulador {

/// Paths the simulator serves (VTEX's own). A leading "/<account>" segment is also accepted, so
/// an address template "http://127.0.0.1:<port>/{account}" works as well as a bare one.
inline constexpr const char *VTEX_ORDERS_PATH = "/api/oms/pvt/orders";
inline constexpr const char *VTEX_VARIATIONS_PATH = "/api/catalog_system/pub/products/variations/";
inline constexpr const char *VTEX_SEARCH_PATH = "/api/catalog_system/pub/products/search/";
inline constexpr const char *VTEX_INVENTORY_PATH = "/api/logistics/pvt/inventory/skus/";
inline constexpr const char *VTEX_MASTER_DATA_CL_PATH = "/api/dataentities/CL/search";
/// Whole-path regexes of each endpoint, for scripting faults and filtering recorded requests.
/// Group 1 is the optional account segment; group 2, where there is one, the id.
inline constexpr const char *VTEX_ORDER_LIST_RE = "(/[^/]+)?/api/oms/pvt/orders/?";
inline constexpr const char *VTEX_ORDER_DETAIL_RE = "(/[^/]+)?/api/oms/pvt/orders/([^/]+)";
inline constexpr const char *VTEX_VARIATIONS_RE =
    "(/[^/]+)?/api/catalog_system/pub/products/variations/([^/]+)";
inline constexpr const char *VTEX_SEARCH_RE = "(/[^/]+)?/api/catalog_system/pub/products/search/?";
inline constexpr const char *VTEX_PRODUCT_IDS_RE =
    "(/[^/]+)?/api/catalog_system/pvt/products/GetProductAndSkuIds/?";
inline constexpr const char *VTEX_INVENTORY_RE =
    "(/[^/]+)?/api/logistics/pvt/inventory/skus/([^/]+)";
inline constexpr const char *VTEX_MASTER_DATA_RE = "(/[^/]+)?/api/dataentities/CL/search/?";
/// VTEX serves at most this many pages of one order query; from the next page on it answers 400.
inline constexpr int VTEX_MAX_PAGES = 30;
inline constexpr int VTEX_MAX_PER_PAGE = 100;
/// The catalogue search serves at most this many products per request (_to - _from + 1).
inline constexpr int VTEX_MAX_SEARCH_RANGE = 50;
/// The product and SKU id listing serves at most this many products per request.
inline constexpr int VTEX_MAX_PRODUCT_IDS_RANGE = 250;

/// Random platform instability, drawn per request from the store's seed.
struct VtexFaults {
    double rate_429 = 0;           // share of requests answered 429
    double rate_5xx = 0;           // share of requests answered 503
    std::string retry_after = "1"; // Retry-After of those 429s ("" for none)
};

struct VtexStoreOptions {
    std::uint64_t seed = 1;
    std::string account = "lojasimulada";
    std::string app_key = "vtexappkey-lojasimulada-SIMUL";
    std::string app_token = "SIMULATEDTOKEN0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    /// A second key (with `app_token`) that authenticates but lacks the private APIs'
    /// permission: 403 on orders, inventory and Master Data; the public catalogue answers it.
    std::string limited_app_key;
    int orders = 1000;
    /// Orders are created uniformly over these UTC days, both whole ("YYYY-MM-DD").
    std::string period_from = "2024-01-01";
    std::string period_to = "2024-01-31";
    /// When not empty: the creation instants (ms since the epoch, UTC) of the orders, replacing
    /// `orders` and the period (lets a test pile thousands of orders into one millisecond).
    std::vector<std::int64_t> creation_times_ms;
    int skus = 200;
    /// When above 0: the catalogue lists this many products (each with its own SKUs),
    /// replacing `skus` (a catalogue past the search's cap).
    int products = 0;
    /// The demo's catalogue for the stock-out analysis: two to five SKUs per product, and the
    /// stock drawn per product so that whole and partial stock-outs, every stock band (0, 1,
    /// 2-5, 6-10, above 10) and a few unlimited SKUs are all there.
    bool spread_stock = false;
    /// The catalogue search refuses a `_from` above this (VTEX's own cap: 2,500, so a larger
    /// catalogue cannot be read whole through it); 0 turns the cap off.
    int search_from_limit = 2500;
    /// Cancellations, refused payments and fraud signals at a real shop's rates (the demo
    /// store); otherwise at the high rates that let a small test store hold every case.
    bool realistic_rates = false;
    double latency_s = 0;
    VtexFaults faults;
    int threads = 64; // the HTTP server's pool (each open connection holds one)
    /// Keep every request for requests(); a long benchmark turns it off to save memory.
    bool record_requests = true;
};

struct VtexItemTruth {
    std::string sku_id, product_id, ref_id, name;
    int quantity = 1;
    std::int64_t price = 0;         // cents
    std::int64_t selling_price = 0; // cents, the unit price paid: 0 for a gift; the price
                                    // where the detail sends sellingPrice null
};

struct VtexOrderTruth {
    std::string orderId;
    std::int64_t creation_ms = 0;
    std::string creationDate; // as the API writes it: 2024-03-01T12:34:56.7890000+00:00
    std::string status;
    std::int64_t totalValue = 0; // cents
    int totalItems = 0;
    std::string clientName;
    std::string user_id; // userProfileId, or the profile id when the order has none
    bool has_user_profile_id = true;
    std::string email_masked; // what the order shows
    std::string email_real;   // what Master Data holds ("" when the customer has no document)
    std::vector<VtexItemTruth> items;
};

struct VtexWarehouseTruth {
    std::string id, name;
    std::int64_t total = 0, reserved = 0;
    bool unlimited = false;
};

struct VtexSkuTruth {
    std::string sku_id, product_id, name, ref, ean;
    double price = 0, list_price = 0; // reais
    bool has_seller = true;
    bool in_catalogue = true;    // listed by the catalogue search (components may be hidden)
    bool inventory_found = true; // false: the inventory read answers 404
    std::vector<std::pair<std::string, std::string>> dimensions; // ("Cor", "Azul"), ...
    bool is_kit = false;
    std::vector<std::pair<std::string, int>> kit_items; // component SKU id, units per kit
    std::vector<VtexWarehouseTruth> warehouses;

    bool unlimited() const;
    /// Sum over limited warehouses of max(total - reserved, 0).
    std::int64_t available() const;
};

struct VtexProductTruth {
    std::string product_id, name, reference, link_text;
    std::vector<std::string> categories; // deepest first: "/Roupas/Camisetas/", "/Roupas/"
    std::vector<int> skus;               // indexes into skus()
};

/// The stock a correct reader derives for one listed, priced SKU.
struct VtexStockTruth {
    std::string sku_id;
    std::int64_t qtd = 0;
    bool unlimited = false;
    bool kit_unverified = false;
};

/// The generated store data, immutable after construction, and its JSON answers. Generation
/// is seeded and deterministic; detail documents are rendered on demand.
class VtexStore {
  public:
    explicit VtexStore(const VtexStoreOptions &opt);
    ~VtexStore();
    VtexStore(const VtexStore &) = delete;
    VtexStore &operator=(const VtexStore &) = delete;

    /// The options the store was generated from.
    const VtexStoreOptions &options() const;
    /// Every order, by creation instant ascending.
    const std::vector<VtexOrderTruth> &orders() const;
    /// Orders created in [from_ms, to_ms] (both included), ascending.
    std::vector<const VtexOrderTruth *> orders_between(std::int64_t from_ms,
                                                       std::int64_t to_ms) const;
    const VtexOrderTruth *order(const std::string &order_id) const;
    const std::vector<VtexProductTruth> &products() const;
    /// Every SKU, listed ones in catalogue order first, then hidden kit components.
    const std::vector<VtexSkuTruth> &skus() const;
    const VtexSkuTruth *sku(const std::string &sku_id) const;
    /// The stock rows a correct reader builds: listed SKUs with a price, catalogue order.
    std::vector<VtexStockTruth> expected_stock() const;
    /// Master Data: user id -> real e-mail, for the customers that have a document.
    const std::map<std::string, std::string> &real_emails() const;

    /// The JSON answers (serialised) the platform gives.
    std::string order_detail_json(const std::string &order_id) const; // "" when unknown
    std::string order_list_entry_json(const VtexOrderTruth &o) const;
    std::string variations_json(const std::string &product_id) const; // "" when unknown
    std::string inventory_json(const std::string &sku_id) const;      // "" when unknown
    /// The catalogue products of indexes [from, to] (both included) as a JSON list.
    std::string search_json(int from, int to) const;
    /// The search filtered by product ids: the matching products in catalogue order, of
    /// indexes [from, to] among them, as a JSON list.
    std::string products_json(const std::vector<std::string> &product_ids, int from, int to) const;
    /// The product and SKU id listing of positions [from, to] (1-based, both included):
    /// {"data": {product id: [SKU ids]}, "range": {"total", "from", "to"}}.
    std::string product_ids_json(int from, int to) const;
    int catalogue_size() const; // number of listed products
    bool lists_product(const std::string &product_id) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

/// The simulated store on a loopback HTTP server. Thread-safe; faults can change while it runs.
class VtexSimulator {
  public:
    explicit VtexSimulator(VtexStoreOptions opt = {});
    ~VtexSimulator();
    VtexSimulator(const VtexSimulator &) = delete;
    VtexSimulator &operator=(const VtexSimulator &) = delete;

    void start(); // binds 127.0.0.1 on a free port
    void stop();
    std::string base_url() const; // "http://127.0.0.1:<port>", for every account
    int port() const;
    const VtexStoreOptions &options() const;
    const VtexStore &store() const;
    /// The underlying server: its recorded requests, peak concurrency and raw scripting.
    FakeServer &server();

    void set_latency(double seconds);
    /// The credentials accepted from now on (others answer 401).
    void set_credentials(std::string app_key, std::string app_token);
    void set_faults(VtexFaults faults);
    /// The next `count` requests whose path matches `path_regex` answer 429 (with
    /// `Retry-After: retry_after` unless empty), then normally.
    void throttle(const std::string &path_regex, int count, std::string retry_after = "");
    /// The next `count` matching requests answer `status` (a 5xx burst, or any status).
    void fail(const std::string &path_regex, int count, int status = 503);
    /// The next `count` matching requests answer only after `seconds` (past a time limit).
    void stall(const std::string &path_regex, int count, double seconds);
    /// The next `count` matching requests get a connection cut in the middle of the answer.
    void drop(const std::string &path_regex, int count);
    /// Order list requests for page `page` answer `status` (for every window, `times` times;
    /// a negative `times` means always).
    void fail_order_page(int page, int status = 400, int times = -1);
    /// Removes every scripted fault and the random ones.
    void clear_faults();
    /// From now on the inventory of `sku_id` answers `available` units in one warehouse.
    void set_stock(const std::string &sku_id, std::int64_t available);
    /// From now on order `order_id` answers `status` and `last_change` (an instant as VTEX
    /// writes it) in its list entry and its detail, as an order that moved on since.
    void set_order_status(const std::string &order_id, std::string status, std::string last_change);
    /// With `on`, stock moves a little between reads, as in a store that sells: from a SKU's
    /// second inventory read on, some SKUs sell a few units, some run out and some that were
    /// out are replenished (drawn per SKU and read from the store's seed). Off by default, so
    /// the stock of a test store stays what `expected_stock` says.
    void set_stock_drift(bool on);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

/// A running simulator with a modest store whose orders cover the last 90 days up to now, for
/// the demo mode. Fresh random credentials on each start.
struct DemoStore {
    std::unique_ptr<VtexSimulator> sim;
    std::string account;
    std::string app_key;
    std::string app_token;
    std::string base_url; // serves `account` (and any other) at this address
};
DemoStore start_demo_store(std::uint64_t seed = 2026);
/// The options of that store apart from its credentials and order instants: its catalogue and
/// stock are these options' (the demo exports are drawn against them).
VtexStoreOptions demo_store_options(std::uint64_t seed = 2026);

/// Helpers shared with tests: UTC ms since the epoch of "YYYY-MM-DD" at 00:00, and the
/// instant written as 2024-03-01T00:00:00.000Z. Throw std::invalid_argument on bad input.
std::int64_t vtex_day_start_ms(const std::string &ymd);
std::string vtex_iso_ms(std::int64_t ms);
/// Parses "creationDate:[<iso> TO <iso>]" into the two instants (ms); nothing when malformed.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_creation_filter(const std::string &f);

} // namespace morvelta::simulador
