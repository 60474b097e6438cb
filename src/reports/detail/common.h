#pragma once
// Small pieces the order workbooks share.

#include "common/rounding.h"
#include "model/records.h"
#include "reports/style.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::reports::detail {

/// An order's value in reais: `totalValue` (cents) / 100.
inline double valor_pedido(const LegacyOrder &o) { return from_cents(o.totalValue); }

/// The detail of `order_id`, or an empty one (no UTMs, customer, items, loss or fraud) when
/// the order has no entry.
inline const LegacyDetail &detalhe(const LegacyDetails &details, const std::string &order_id) {
    static const LegacyDetail vazio{};
    const LegacyDetail *d = details.find(order_id);
    return d ? *d : vazio;
}

/// The customer's name in the workbooks by customer (purchases by customer, product monitor):
/// the detail's, else the order's.
inline const std::string &nome_cliente(const LegacyOrder &o, const LegacyDetail &d) {
    return d.nome_cliente.empty() ? o.clientName : d.nome_cliente;
}

/// The fill of a purchase line on sheet row `row`: good news when its order was captured, bad
/// news when it was canceled (`status` is the Portuguese word), else the banded fill.
inline std::string_view cor_compra(bool capturado, std::string_view status, int row) {
    return capturado ? COR_POSITIVO : status == "Cancelado" ? COR_NEGATIVO : cor_faixa(row);
}

inline const char *sim_nao(bool b) { return b ? "Sim" : "Nao"; }

/// Indexes of `v` sorted by `less` (stable), so big records are not moved.
template <class T, class Less>
std::vector<std::size_t> sorted_indexes(const std::vector<T> &v, Less less) {
    std::vector<std::size_t> idx(v.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return less(v[a], v[b]); });
    return idx;
}

/// Texts joined with ", ", each once, in first-seen order; empty ones kept unless `skip_empty`.
inline std::string join_distinct(const std::vector<std::string> &items, bool skip_empty) {
    std::string out;
    std::vector<const std::string *> seen;
    for (const std::string &s : items) {
        if (skip_empty && s.empty())
            continue;
        bool dup = false;
        for (const std::string *p : seen)
            dup = dup || *p == s;
        if (dup)
            continue;
        seen.push_back(&s);
        if (!out.empty() || seen.size() > 1)
            out += ", ";
        out += s;
    }
    return out;
}

/// Text joined with ", ", repeats kept.
inline std::string join_all(const std::vector<std::string> &items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i];
    }
    return out;
}

/// Whether an antifraud score text is empty or zero ("0", "0.0").
inline bool score_vazio(const std::string &s) {
    if (s.empty())
        return true;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && v == 0.0;
}

} // namespace morvelta::reports::detail
