#include "google_integration/detail/runreport.h"

#include "common/text.h"
#include "domain/caminho.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <simdjson.h>
#include <stdexcept>

namespace morvelta::google_integration::detail {

namespace od = simdjson::ondemand;

namespace {

/// Counts (sessions, users) are plain digits: read without the general parser. False for any
/// other text.
bool so_digitos(std::string_view v, double &out) {
    if (v.empty() || v.size() > 15)
        return false;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = static_cast<double>(n);
    return true;
}

} // namespace

double numero_ga4(std::string_view v) {
    double d = 0;
    if (so_digitos(v, d))
        return d;
    v = trim_view(v);
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d))
        return 0;
    return d;
}

namespace {

double metrica(const std::vector<double> &mets, std::size_t i) {
    return i < mets.size() ? mets[i] : 0.0;
}

} // namespace

void adicionar_pagina(const std::vector<std::string_view> &dims, const std::vector<double> &mets,
                      std::vector<AnalyticsPageRow> &out) {
    std::string_view p = dims.empty() ? std::string_view() : dims[0];
    if (p.empty() || p == "(not set)")
        return;
    // built in place: the path's string is the row's own, never a temporary moved in
    AnalyticsPageRow &r = out.emplace_back();
    r.caminho = domain::normalizar_caminho(p);
    if (r.caminho.empty()) {
        out.pop_back();
        return;
    }
    r.sessoes = metrica(mets, 0);
    r.usuarios = metrica(mets, 1);
}

void adicionar_canal(const std::vector<std::string_view> &dims, const std::vector<double> &mets,
                     std::vector<AnalyticsChannelRow> &out) {
    std::string canal = dims.empty() ? std::string() : trim(dims[0]);
    if (canal.empty())
        return;
    out.push_back(
        {std::move(canal), metrica(mets, 0), metrica(mets, 1), metrica(mets, 2), metrica(mets, 3)});
}

namespace {

/// The text of a JSON string value: straight from the input when it holds no escape (GA4 writes
/// paths and numbers plainly), else unescaped by simdjson.
/// The text between the quotes of a string token as written (escapes left in), or nothing.
std::optional<std::string_view> cru(od::value v) {
    std::string_view tok = v.raw_json_token();
    while (!tok.empty() && tok.back() != '"')
        tok.remove_suffix(1); // the token may carry the blanks after it
    if (tok.size() < 2 || tok.front() != '"')
        return std::nullopt;
    return tok.substr(1, tok.size() - 2);
}

simdjson::error_code texto(od::value v, std::string_view &out) {
    auto c = cru(v);
    if (!c)
        return simdjson::INCORRECT_TYPE;
    std::string_view tok = *c;
    if (tok.find('\\') == std::string_view::npos) {
        out = tok;
        return simdjson::SUCCESS;
    }
    return v.get_string().get(out);
}

/// Every "value" of an array of {"value": ...} objects read as numbers, in order.
void numeros(od::value arr, std::vector<double> &out) {
    od::array a;
    if (arr.get_array().get(a) != simdjson::SUCCESS)
        return;
    for (auto item : a) {
        od::value v;
        std::string_view s;
        double d = 0;
        if (item.find_field_unordered("value").get(v) != simdjson::SUCCESS) {
            out.push_back(0);
            continue;
        }
        // Digits need no unescaping; anything else goes the whole way.
        if (auto c = cru(v); c && so_digitos(*c, d))
            out.push_back(d);
        else
            out.push_back(texto(v, s) == simdjson::SUCCESS ? numero_ga4(s) : 0.0);
    }
}

/// Every "value" of an array of {"value": ...} objects, in order ("" when absent).
template <class F> void valores(od::value arr, F &&f) {
    od::array a;
    if (arr.get_array().get(a) != simdjson::SUCCESS)
        return;
    for (auto item : a) {
        std::string_view s;
        od::value v;
        if (item.find_field_unordered("value").get(v) != simdjson::SUCCESS ||
            texto(v, s) != simdjson::SUCCESS)
            s = {};
        f(s);
    }
}

} // namespace

std::uint64_t ler_pagina_runreport(const std::string &body, const LinhaGa4 &linha) {
    // One parser a page: a thread's own parser (an object with a destructor) crashed at the
    // thread's end in the Windows build.
    od::parser parser;
    if (body.capacity() < body.size() + simdjson::SIMDJSON_PADDING)
        throw std::runtime_error("resposta do GA4 sem espaco de leitura");
    od::document doc;
    if (parser.iterate(body.data(), body.size(), body.capacity()).get(doc) != simdjson::SUCCESS)
        throw std::runtime_error("Resposta do GA4 ilegivel");
    od::object raiz;
    if (doc.get_object().get(raiz) != simdjson::SUCCESS)
        throw std::runtime_error("Resposta do GA4 ilegivel");
    std::uint64_t row_count = 0;
    std::vector<std::string_view> dims;
    std::vector<double> mets;
    try {
        for (auto campo : raiz) {
            od::raw_json_string k = campo.key().value();
            if (k == "rowCount") {
                std::uint64_t n = 0;
                if (campo.value().get_uint64().get(n) == simdjson::SUCCESS)
                    row_count = n;
            } else if (k == "rows") {
                od::array linhas = campo.value().get_array().value();
                for (auto l : linhas) {
                    dims.clear();
                    mets.clear();
                    od::object o = l.get_object().value();
                    od::value dv, mv;
                    if (o.find_field_unordered("dimensionValues").get(dv) == simdjson::SUCCESS)
                        valores(dv, [&](std::string_view s) { dims.push_back(s); });
                    if (o.find_field_unordered("metricValues").get(mv) == simdjson::SUCCESS)
                        numeros(mv, mets);
                    linha(dims, mets);
                }
            }
        }
    } catch (const simdjson::simdjson_error &) {
        throw std::runtime_error("Resposta do GA4 ilegivel");
    }
    return row_count;
}

} // namespace morvelta::google_integration::detail
