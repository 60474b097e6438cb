#pragma once
// The seeded generator every simulated store draws from. A store always gets the same data for
// the same seed on every platform and standard library: the draws below are our own (std's
// distributions differ between libraries) over an engine whose sequence is fixed. The VTEX
// store runs on SplitMix64; the Shopify, WooCommerce and Magento stores keep the 32-bit
// Mersenne Twister their seeded data was first drawn with (its sequence is fixed by the C++
// standard, so it is portable too).

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace morvelta::simulador::detail {

/// SplitMix64: a 64-bit state advanced by a constant and mixed on the way out.
class SplitMix64 {
  public:
    using result_type = std::uint64_t;
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t operator()() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t m_state;
};

template <class Engine> class SeededRng {
  public:
    explicit SeededRng(std::uint64_t seed)
        : m_engine(static_cast<typename Engine::result_type>(seed)) {}

    std::uint64_t next() { return static_cast<std::uint64_t>(m_engine()); }
    /// Uniform in [0, n); 0 when n is 0.
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    /// Uniform in [0, n) as an int, for counts and indexes of small tables.
    int roll(int n) { return static_cast<int>(below(static_cast<std::uint64_t>(n))); }
    /// Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <class T> const T &pick(const std::vector<T> &v) { return v[below(v.size())]; }
    /// Index drawn by weights.
    std::size_t weighted(const std::vector<int> &weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        auto r = static_cast<int>(below(static_cast<std::uint64_t>(total)));
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (r < weights[i])
                return i;
            r -= weights[i];
        }
        return weights.size() - 1;
    }
    std::string hex(int digits) {
        static const char *H = "0123456789abcdef";
        std::string s;
        s.reserve(static_cast<std::size_t>(digits));
        for (int i = 0; i < digits; ++i)
            s.push_back(H[below(16)]);
        return s;
    }
    std::string uuid() {
        return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12);
    }

  private:
    Engine m_engine;
};

using Rng = SeededRng<SplitMix64>;
using MersenneRng = SeededRng<std::mt19937>;

/// Mixes two values into a seed for a sub-generator (per order, per request).
inline std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b) {
    Rng r(a ^ (b * 0xD6E8FEB86659FD93ULL));
    return r.next();
}

} // namespace morvelta::simulador::detail
