#pragma once
// What the simulated Shopify, WooCommerce and Magento stores share when they seed their data
// and read their requests: buyer names, money as decimal text, slugs, id texts, comma lists,
// a repeatable dice and the spread of orders over the seeded period.

#include "model/json.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace morvelta::simulador::detail {

inline const char *const NOMES[] = {"Ana",     "Bruno",  "Carla",    "Diego",
                                    "Elisa",   "Felipe", "Gabriela", "Henrique",
                                    "Isabela", "Joao",   "Larissa",  "Marcos"};
inline const char *const SOBRENOMES[] = {"Silva",   "Souza", "Oliveira",  "Santos",
                                         "Pereira", "Costa", "Rodrigues", "Almeida"};

/// A repeatable dice over a seed: `pick(n)` gives 0 .. n-1.
class Dice {
  public:
    explicit Dice(unsigned seed) : m_rng(seed) {}
    int operator()(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }

  private:
    std::mt19937 m_rng;
};

/// Cents written as the platforms write money in text: "49.90".
inline std::string money(std::int64_t cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return buf;
}

/// Lower-case letters and digits, other runs of characters as one "-".
inline std::string slug(const std::string &s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

/// An id or value as the query filters compare it: text as is, numbers as written.
inline std::string text_of(const Json &v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<std::int64_t>());
    if (v.is_number())
        return v.dump();
    return {};
}

/// The non-empty parts of a comma-separated list.
inline std::vector<std::string> split_commas(const std::string &s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ','))
        if (!part.empty())
            out.push_back(part);
    return out;
}

/// Seconds after the start of the seeded period at which order `i` of `count` was placed:
/// spread evenly over `days`, plus up to about 19 hours drawn from `pick`.
inline std::int64_t order_offset(int i, int count, int days, Dice &pick) {
    return static_cast<std::int64_t>(i) * days * 86400 / std::max(1, count) + pick(70000);
}

/// "YYYY-MM-DD<sep>HH:MM:SS" of day `first` ("YYYY-MM-DD") plus `seconds`, without a zone.
inline std::string stamp_after(const std::string &first, std::int64_t seconds, char sep) {
    int y, mo, d;
    if (std::sscanf(first.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3)
        y = 2024, mo = 3, d = 1;
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    d += static_cast<int>(seconds / 86400);
    const std::int64_t secs = seconds % 86400;
    for (;;) {
        int len = month_days[mo - 1] + (mo == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
        if (d <= len)
            break;
        d -= len;
        if (++mo > 12)
            mo = 1, ++y;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02lld:%02lld:%02lld", y, mo, d, sep,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return buf;
}

} // namespace morvelta::simulador::detail
