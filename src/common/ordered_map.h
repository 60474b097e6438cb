#pragma once
// A map that keeps its keys in insertion order (the details map keeps the order of the order
// list). Lookups go through a hash index; iteration walks the insertion order.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvelta {

template <class K, class V> class OrderedMap {
  public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    /// Inserts `k` at the end, or replaces the value of an existing key in place.
    V &insert_or_assign(const K &k, V v) {
        auto [slot, inserted] = m_index.try_emplace(k, m_items.size());
        if (!inserted) {
            m_items[slot->second].second = std::move(v);
            return m_items[slot->second].second;
        }
        return append(slot, k, std::move(v));
    }
    /// Inserts only when `k` is new; returns whether it was inserted.
    bool try_emplace(const K &k, V v) {
        auto [slot, inserted] = m_index.try_emplace(k, m_items.size());
        if (inserted)
            append(slot, k, std::move(v));
        return inserted;
    }
    V &operator[](const K &k) {
        auto [slot, inserted] = m_index.try_emplace(k, m_items.size());
        if (!inserted)
            return m_items[slot->second].second;
        return append(slot, k, V{});
    }
    const V *find(const K &k) const {
        auto it = m_index.find(k);
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    V *find(const K &k) {
        auto it = m_index.find(k);
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    bool contains(const K &k) const { return m_index.count(k) != 0; }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void reserve(std::size_t n) {
        m_items.reserve(n);
        m_index.reserve(n);
    }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    bool operator==(const OrderedMap &o) const { return m_items == o.m_items; }

  private:
    using Index = std::unordered_map<K, std::size_t>;

    // Each insertion hashes the key once: the index slot is taken first and the item appended
    // after it; the slot goes again if the append throws, so the two never disagree.
    V &append(typename Index::iterator slot, const K &k, V v) {
        try {
            return m_items.emplace_back(k, std::move(v)).second;
        } catch (...) {
            m_index.erase(slot);
            throw;
        }
    }

    std::vector<value_type> m_items;
    Index m_index;
};

} // namespace morvelta
