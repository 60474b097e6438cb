/*
 * Answers whether an order line belongs to the monitored product by looking its two ids up in sets
 * normalised once, at construction.
 */
#include "reports/product_filter.h"

#include "common/text.h"

namespace morvelta::reports {

ProductFilter::Valores::Valores(const std::vector<std::string> &in) {
    for (const std::string &s : in) {
        std::string k = ascii_lower(trim(s));
        // The insert copies `k` before the move empties it, and its result keeps repeats out of
        // `ordem`.
        if (!k.empty() && set.insert(k).second)
            ordem.push_back(std::move(k));
    }
}

bool ProductFilter::Valores::has(const std::string &v) const {
    return !set.empty() && set.count(ascii_lower(v)) != 0;
}

ProductFilter::ProductFilter(const std::vector<std::string> &skus,
                             const std::vector<std::string> &eans)
    : m_skus(skus), m_eans(eans) {}

bool ProductFilter::matches(const LegacyItem &item) const {
    return m_skus.has(item.sku_id) || m_eans.has(item.ref);
}

} // namespace morvelta::reports
