#pragma once
// A simulated WooCommerce store on loopback, built on FakeServer. It speaks the REST API v3
// paths the WooCommerce connector reads under /wp-json/wc/v3 (orders with page numbers, the
// period bounds, `status` and `include=`; products; variations of a product; system_status),
// answers the X-WP-Total and X-WP-TotalPages headers, checks HTTP Basic authentication with the
// consumer key and secret (401 when wrong) and serves seeded, realistic data in the platform's
// own shapes: orders with the site-local `date_created` beside `date_created_gmt`, variable
// products whose stock is kept on the product, their variations answering `manage_stock`
// "parent" with a null `stock_quantity`. Faults (latency, 429 + Retry-After, 5xx bursts) are
// scripted on server().

#include "fakes/fake_server.h"
#include "model/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvelta::fakes {

struct WooCommerceSimulatorOptions {
    std::string consumer_key = "ck_simulado";
    std::string consumer_secret = "cs_simulado";
    unsigned seed = 11;
    int product_count = 24; // seeded products, about a third of them variable
    int order_count = 60;   // seeded orders over the period below (they buy the seeded products)
    std::string first_day = "2024-03-01";
    int days = 31;
    /// The site's time zone, minutes east of UTC: `date_created` is written in it (and the
    /// period bounds read in it), `date_created_gmt` in UTC. Manaus's by default, so that
    /// neither a machine on UTC nor one on Brasilia time reads it right by chance.
    int site_utc_offset_min = -240;
};

class WooCommerceSimulator {
  public:
    explicit WooCommerceSimulator(WooCommerceSimulatorOptions opts = {});
    ~WooCommerceSimulator();
    WooCommerceSimulator(const WooCommerceSimulator &) = delete;
    WooCommerceSimulator &operator=(const WooCommerceSimulator &) = delete;

    /// Starts the server on 127.0.0.1 and a free port.
    void start();
    /// The address to register as `site_url`: "http://127.0.0.1:<port>".
    std::string site_url() const;
    /// The underlying server, for fault scripts, latency and the recorded requests.
    FakeServer &server();

    /// Replaces the data the store serves (raw WooCommerce payloads). Variations are keyed by
    /// their product's id.
    void set_orders(std::vector<Json> orders);
    void set_products(std::vector<Json> products);
    void set_variations(std::int64_t product_id, std::vector<Json> variations);
    std::vector<Json> orders() const;
    std::vector<Json> products() const;
    std::vector<Json> variations(std::int64_t product_id) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes
