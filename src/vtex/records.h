#pragma once
// What the VTEX client returns, held as plain structs: the order list entries with the fields
// the connector reads, and the stock rows of the catalogue with their kit composition.

#include "model/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvelta::vtex {

/// One entry of the order list, with the fields the connector reads (text fields empty when
/// absent; `totalValue` in cents, 0 when absent or null).
struct VtexOrderEntry {
    std::string orderId;
    std::string creationDate;
    std::string clientName;
    std::int64_t totalItems = 0;
    double totalValue = 0;
    std::string paymentNames;
    std::string status;
    std::string lastChange;
};

/// One component of a kit: its SKU and the units of it per kit.
struct KitItem {
    std::string sku_id;
    double amount = 1;
};

/// One sellable SKU of the catalogue: the keys of LegacyStockItem plus the kit composition.
struct VtexStockRow : LegacyStockItem {
    bool is_kit = false;
    std::vector<KitItem> kit_items;
};

/// The stock of one SKU as the inventory answer tells it.
struct InventoryEntry {
    std::int64_t quantity = 0;
    bool unlimited = false;
};

} // namespace morvelta::vtex
