// One GA4 runReport page of the pages report (100,000 rows by default) read and converted to
// the readers' page rows, as the stock-out job does, against simdjson only parsing the same
// bytes into its document tree. Prints the best time of each over `runs` and their ratio.

#include "google_integration/detail/runreport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <simdjson.h>
#include <string>
#include <vector>

namespace {

namespace gd = morvelta::google_integration::detail;

/// A page as GA4 writes it: headers, rows of one pagePath and two metrics, rowCount, metadata.
/// Paths are product pages, listing pages with queries, and a few "(not set)".
std::string pagina(std::size_t linhas) {
    std::string s = R"({"dimensionHeaders":[{"name":"pagePath"}],"metricHeaders":[)"
                    R"({"name":"sessions","type":"TYPE_INTEGER"},)"
                    R"({"name":"activeUsers","type":"TYPE_INTEGER"}],"rows":[)";
    std::uint64_t x = 88172645463325252ull;
    auto rnd = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (std::size_t i = 0; i < linhas; ++i) {
        if (i)
            s += ',';
        std::string path;
        switch (rnd() % 10) {
        case 0:
            path = "(not set)";
            break;
        case 1:
        case 2:
            path = "/busca?q=camiseta+" + std::to_string(rnd() % 5000) + "&utm_source=google";
            break;
        default:
            path = "/produto-exemplo-" + std::to_string(i) + "-cor-" + std::to_string(rnd() % 40) +
                   "/p";
        }
        s += R"({"dimensionValues":[{"value":")" + path + R"("}],"metricValues":[{"value":")" +
             std::to_string(rnd() % 5000) + R"("},{"value":")" + std::to_string(rnd() % 4000) +
             R"("}]})";
    }
    s += "],\"rowCount\":" + std::to_string(linhas) +
         R"(,"metadata":{"currencyCode":"BRL","timeZone":"America/Sao_Paulo"},)"
         R"("kind":"analyticsData#runReport"})";
    s.reserve(s.size() + simdjson::SIMDJSON_PADDING);
    return s;
}

// The best time of `f` over `runs`. Whatever `f` returns is freed after the clock stops, so a
// timed region is the work alone and not the release of the previous answer.
template <class F> double melhor(int runs, F &&f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto resposta = f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        static_cast<void>(resposta);
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t linhas = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string body = pagina(linhas);

    std::size_t convertidas = 0;
    const double t_ler = melhor(runs, [&] {
        std::vector<morvelta::AnalyticsPageRow> out;
        gd::ler_pagina_runreport(
            body, [&](const auto &d, const auto &m) { gd::adicionar_pagina(d, m, out); });
        convertidas = out.size();
        return out;
    });

    simdjson::dom::parser dom;
    std::size_t vistas = 0;
    const double t_parse = melhor(runs, [&] {
        simdjson::dom::element doc = dom.parse(body.data(), body.size(), false);
        vistas = doc["rows"].get_array().size();
        return vistas;
    });

    std::printf("runReport page: %zu rows, %.1f MB\n", linhas, body.size() / 1e6);
    std::printf("  read + convert (on-demand, %zu page rows): %8.2f ms\n", convertidas,
                t_ler * 1e3);
    std::printf("  simdjson parse only (DOM, %zu rows):       %8.2f ms\n", vistas, t_parse * 1e3);
    std::printf("  ratio: %.2f (target at most 2.0)\n", t_ler / t_parse);
    return 0;
}
