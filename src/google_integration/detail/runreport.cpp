#include "google_integration/detail/runreport.h"

#include "common/text.h"

#include <charconv>
#include <cmath>
#include <simdjson.h>
#include <stdexcept>

namespace morvelta::google_integration::detail {

namespace od = simdjson::ondemand;

double numero_ga4(std::string_view v) {
    v = trim_view(v);
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d))
        return 0;
    return d;
}

namespace {

/// Every "value" of an array of {"value": ...} objects, in order.
template <class F> void valores(od::value arr, F &&f) {
    od::array a;
    if (arr.get_array().get(a) != simdjson::SUCCESS)
        return;
    for (auto item : a) {
        od::object o;
        std::string_view s;
        if (item.get_object().get(o) == simdjson::SUCCESS) {
            for (auto campo : o) {
                std::string_view k;
                if (campo.unescaped_key().get(k) != simdjson::SUCCESS || k != "value")
                    continue;
                if (campo.value().get_string().get(s) != simdjson::SUCCESS)
                    s = {};
                break;
            }
        }
        f(s);
    }
}

} // namespace

std::uint64_t ler_pagina_runreport(const std::string &body, const LinhaGa4 &linha) {
    thread_local od::parser parser;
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
            std::string_view k = campo.unescaped_key().value();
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
                    for (auto c : o) {
                        std::string_view ck = c.unescaped_key().value();
                        if (ck == "dimensionValues")
                            valores(c.value(), [&](std::string_view s) { dims.push_back(s); });
                        else if (ck == "metricValues")
                            valores(c.value(),
                                    [&](std::string_view s) { mets.push_back(numero_ga4(s)); });
                    }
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
