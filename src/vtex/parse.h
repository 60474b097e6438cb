#pragma once
// Readers of the VTEX answers into the client's structs, and the stock rules that work on
// them. Pure functions: no request, no progress.

#include "vtex/records.h"

#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvelta::vtex {

/// An order list page: `paging.total` (0 when absent), `paging.pages` (1 when absent) and the
/// entries of `list` (none when absent).
struct OrdersPage {
    std::int64_t total = 0;
    std::int64_t pages = 1;
    std::vector<VtexOrderEntry> list;
};
OrdersPage parse_orders_page(const simdjson::dom::element &answer);

/// Adds to `out` the SKU id -> variation text pairs of a product's variations answer.
void parse_variations(const simdjson::dom::element &answer,
                      std::unordered_map<std::string, std::string> &out);

/// Appends the stock rows of one catalogue page (a list of products) to `rows`; an answer
/// that is not a list and entries that are not objects are skipped.
void append_catalogue_page(const simdjson::dom::element &answer, std::vector<VtexStockRow> &rows);
/// The same, also appending each product's `productId` to `product_ids`.
void append_catalogue_page(const simdjson::dom::element &answer, std::vector<VtexStockRow> &rows,
                           std::vector<std::string> &product_ids);
/// Appends the stock rows of the products of a search by product ids in the order of `ids`
/// (the answer's own order may differ); ids the answer lacks add nothing.
void append_catalogue_products(const simdjson::dom::element &answer,
                               const std::vector<std::string> &ids,
                               std::vector<VtexStockRow> &rows);

/// A page of the product and SKU id listing: `range.total` (0 when absent) and the product ids,
/// the keys of `data`, in the answer's order.
struct ProductIdsPage {
    std::int64_t total = 0;
    std::vector<std::string> product_ids;
};
ProductIdsPage parse_product_ids_page(const simdjson::dom::element &answer);

/// The category of a product from its `categories` paths: the last path's last segment.
std::string category_of(const simdjson::dom::element &product);

/// The stock of one SKU from its inventory answer (`balance` per warehouse).
InventoryEntry parse_inventory(const simdjson::dom::element &answer);

/// The catalogue size from the count's `resources` header (first-last/total): 0 when the
/// header is absent, 1000 when its total is not an integer.
std::int64_t parse_resources_total(const std::optional<std::string> &resources);

/// The first document's `email` of a Master Data answer, or nothing.
std::optional<std::string> parse_email_answer(const simdjson::dom::element &answer);

/// Sets `qtd`, `unlimited` and `kit_unverified` of every row from the inventory entries, kits
/// from their components.
void resolve_stock(std::vector<VtexStockRow> &rows,
                   const std::unordered_map<std::string, InventoryEntry> &inventory);

} // namespace morvelta::vtex
