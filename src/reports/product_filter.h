#pragma once
// The product filter of the product sales report: which order lines belong to the monitored
// product. The job's figures and the workbook both read it, so the two always count the same
// lines.

#include "model/records.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace morvelta::reports {

/// An order line is the product's when its `sku_id` is one of `skus` or its `ref` one of
/// `eans`. The wanted values are trimmed and lower-cased, empty ones dropped; a line's values
/// are lower-cased only. An empty list matches nothing.
class ProductFilter {
  public:
    ProductFilter(const std::vector<std::string> &skus, const std::vector<std::string> &eans);

    bool matches(const LegacyItem &item) const;

    /// The wanted SKU ids, each once, as compared and in first-seen order.
    const std::vector<std::string> &skus() const { return m_skus.ordem; }
    /// The wanted references, each once, as compared and in first-seen order.
    const std::vector<std::string> &eans() const { return m_eans.ordem; }

  private:
    struct Valores {
        std::vector<std::string> ordem;
        std::unordered_set<std::string> set;
        explicit Valores(const std::vector<std::string> &in);
        bool has(const std::string &v) const;
    };
    Valores m_skus, m_eans;
};

} // namespace morvelta::reports
