#pragma once
// What the simulated stores share when they seed their data and read their requests (with the
// generator of rng.h and the calendar of calendar.h): buyers, money as decimal text and back,
// slugs, id texts, comma lists and the spread of orders over the seeded period.

#include "model/json.h"
#include "simulador/detail/calendar.h"
#include "simulador/detail/rng.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::simulador::detail {

inline const char *const NOMES[] = {"Ana",     "Bruno",  "Carla",    "Diego",
                                    "Elisa",   "Felipe", "Gabriela", "Henrique",
                                    "Isabela", "Joao",   "Larissa",  "Marcos"};
inline const char *const SOBRENOMES[] = {"Silva",   "Souza", "Oliveira",  "Santos",
                                         "Pereira", "Costa", "Rodrigues", "Almeida"};

/// Cents written as the platforms write money in text: "49.90".
inline std::string money(std::int64_t cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return buf;
}

/// An address piece of `s`: the accented letters of our vocabularies folded to plain ones,
/// other letters and digits lower-cased, every other run of characters one "-", none at the ends.
inline std::string slug(const std::string &s) {
    static const std::pair<std::string_view, char> FOLD[] = {
        {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"é", 'e'}, {"ê", 'e'},
        {"í", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ú", 'u'}, {"ç", 'c'},
        {"Á", 'a'}, {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ç", 'c'}};
    const std::string_view text(s);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool folded = false;
        for (const auto &[from, to] : FOLD) {
            if (text.substr(i, from.size()) == from) {
                out.push_back(to);
                i += from.size();
                folded = true;
                break;
            }
        }
        if (folded)
            continue;
        const auto c = static_cast<unsigned char>(text[i++]);
        if (std::isalnum(c))
            out.push_back(static_cast<char>(std::tolower(c)));
        else if (!out.empty() && out.back() != '-')
            out.push_back('-');
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

/// The cents of a price written by `money` ("49.90" gives 4990).
inline std::int64_t cents_of(const std::string &price) {
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): prices are positive, where this is lround
    return static_cast<std::int64_t>(std::stod(price) * 100 + 0.5);
}

/// The buyer of seeded order `i`: a first and a last name drawn from NOMES and SOBRENOMES, in
/// that order, and the e-mail made of them ("ana.silva7@exemplo.com.br").
struct Buyer {
    std::string first, last, email;
};
inline Buyer draw_buyer(MersenneRng &rng, int i) {
    Buyer b;
    b.first = NOMES[rng.roll(static_cast<int>(std::size(NOMES)))];
    b.last = SOBRENOMES[rng.roll(static_cast<int>(std::size(SOBRENOMES)))];
    b.email = slug(b.first) + "." + slug(b.last) + std::to_string(i) + "@exemplo.com.br";
    return b;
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
/// spread evenly over `days`, plus up to about 19 hours drawn from `rng`.
inline std::int64_t order_offset(int i, int count, int days, MersenneRng &rng) {
    return static_cast<std::int64_t>(i) * days * DAY_S / std::max(1, count) + rng.roll(70000);
}

/// "YYYY-MM-DD<sep>HH:MM:SS" of day `first` ("YYYY-MM-DD"; 2024-03-01 when unreadable) plus
/// `seconds`, without a zone.
inline std::string stamp_after(const std::string &first, std::int64_t seconds, char sep) {
    static const std::int64_t FALLBACK = days_from_civil(2024, 3, 1) * DAY_S;
    return stamp_of(day_start_s(first, FALLBACK) + seconds, sep);
}

/// The marketing attribution a seeded order may carry: its UTM source, medium and campaign as
/// a buyer's landing address writes them (percent-encoded, "+" for a blank) and decoded.
struct Attribution {
    const char *source;
    const char *medium;
    const char *campaign;
    const char *campaign_in_query; // `campaign` as written in a query string
};
inline constexpr Attribution ATTRIBUTIONS[] = {
    {"google", "cpc", "verão 2024", "ver%C3%A3o+2024"},
    {"instagram", "social", "stories_marca", "stories_marca"},
    {"newsletter", "email", "black friday", "black%20friday"},
    {"facebook", "paid-social", "remarketing", "remarketing"},
    {"google", "organic", "", ""},
};

/// The attribution of seeded order `i`: three orders in five carry one (by position, so the
/// stores' other draws stay as they were), the others none.
inline const Attribution *attribution_of(int i) {
    if (i % 5 >= 3)
        return nullptr;
    constexpr int N = static_cast<int>(std::size(ATTRIBUTIONS));
    return &ATTRIBUTIONS[(i / 5 + i) % N];
}

} // namespace morvelta::simulador::detail
