#pragma once
// A simulated Magento 2 store on loopback, built on FakeServer. It speaks the REST V1 paths the
// Magento connector reads under /rest/V1 (orders and products with searchCriteria filters and
// paging, the children of a configurable product by its SKU, the multi-source inventory's
// source items and the legacy stock item of a SKU, store configs), answers `total_count`,
// checks the Bearer integration token (401 when wrong) and serves seeded, realistic data. As
// from 2.3, product lists carry no stock record: the stock is only in the stock endpoints
// (unless told otherwise). Times are UTC, as Magento keeps them. Like Magento before 2.4 it
// answers a page past the end with the last page again, unless told otherwise. Faults
// (latency, 429 + Retry-After, 5xx bursts) are scripted on server().

#include "fakes/fake_server.h"
#include "model/json.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvelta::fakes {

struct MagentoSimulatorOptions {
    std::string access_token = "mag_simulado";
    unsigned seed = 13;
    int product_count = 24; // seeded products, about a third of them configurable
    int order_count = 60;   // seeded orders over the period below (they buy the seeded products)
    std::string first_day = "2024-03-01";
    int days = 31;
    /// Before 2.4 a page past the end repeats the last page; from 2.4 on it is empty.
    bool repeat_last_page = true;
    /// Before 2.3 product lists carried each unit's stock record
    /// (`extension_attributes.stock_item`); from 2.3 on they leave it out.
    bool stock_in_lists = false;
    /// The multi-source inventory (/V1/inventory/source-items); without it that path answers
    /// 404, as a store without the inventory modules does.
    bool multi_source = true;
};

class MagentoSimulator {
  public:
    explicit MagentoSimulator(MagentoSimulatorOptions opts = {});
    ~MagentoSimulator();
    MagentoSimulator(const MagentoSimulator &) = delete;
    MagentoSimulator &operator=(const MagentoSimulator &) = delete;

    /// Starts the server on 127.0.0.1 and a free port.
    void start();
    /// The address to register as `base_url`: "http://127.0.0.1:<port>".
    std::string base_url() const;
    /// The underlying server, for fault scripts, latency and the recorded requests.
    FakeServer &server();

    /// Replaces the data the store serves (raw Magento payloads). Children of a configurable
    /// product are keyed by the parent's SKU.
    void set_orders(std::vector<Json> orders);
    void set_products(std::vector<Json> products);
    void set_children(const std::string &parent_sku, std::vector<Json> children);
    std::vector<Json> orders() const;
    std::vector<Json> products() const;
    std::vector<Json> children(const std::string &parent_sku) const;

    /// The legacy stock item of each SKU (`manage_stock`, `qty`, `is_in_stock`, ...), served by
    /// /V1/stockItems/{sku}; seeded for every sellable unit.
    void set_stock_item(const std::string &sku, Json item);
    /// Nothing when the store holds no stock item for `sku`.
    std::optional<Json> stock_item(const std::string &sku) const;
    /// The source items (`sku`, `source_code`, `quantity`, `status`) of the multi-source
    /// inventory; seeded for the units whose stock is managed, one or two sources each.
    void set_source_items(std::vector<Json> items);
    std::vector<Json> source_items() const;
    /// Stock reads that name one of `skus` answer 500, always: a source-items batch holding
    /// one, and the stock item of one.
    void set_unreadable_stock(std::set<std::string> skus);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes
