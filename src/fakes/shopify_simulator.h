#pragma once
// A simulated Shopify store on loopback, built on FakeServer. It speaks the Admin REST paths the
// Shopify connector reads (orders and their count, products, inventory levels, shop) under
// /admin/api/<version>, pages with the `Link` header cursor (page_info), checks the
// X-Shopify-Access-Token header (401 when wrong) and serves seeded, realistic data. Faults
// (latency, 429 + Retry-After, 5xx bursts) are scripted on server().

#include "fakes/fake_server.h"
#include "model/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvelta::fakes {

struct ShopifySimulatorOptions {
    std::string access_token = "shpat_simulado";
    std::string shop_name = "Loja Simulada Shopify";
    unsigned seed = 7;
    int product_count = 24; // seeded products (each with 1 to 4 variants)
    int order_count = 60;   // seeded orders over the period below (they buy the seeded products)
    std::string first_day = "2024-03-01";
    int days = 31;
};

class ShopifySimulator {
  public:
    explicit ShopifySimulator(ShopifySimulatorOptions opts = {});
    ~ShopifySimulator();
    ShopifySimulator(const ShopifySimulator &) = delete;
    ShopifySimulator &operator=(const ShopifySimulator &) = delete;

    /// Starts the server on 127.0.0.1 and a free port.
    void start();
    /// The address to register as `shop_domain`: "http://127.0.0.1:<port>".
    std::string shop_domain() const;
    /// The underlying server, for fault scripts, latency and the recorded requests.
    FakeServer &server();

    /// Replaces the data the store serves (raw Shopify payloads). Inventory levels carry
    /// `inventory_item_id`, `location_id` and `available`.
    void set_orders(std::vector<Json> orders);
    void set_products(std::vector<Json> products);
    void set_inventory_levels(std::vector<Json> levels);
    std::vector<Json> orders() const;
    std::vector<Json> products() const;
    std::vector<Json> inventory_levels() const;
    void set_access_token(std::string token);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes
