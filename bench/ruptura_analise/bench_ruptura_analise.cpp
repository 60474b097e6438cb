// Stock-out analysis benchmark: analisar_ruptura for 100,000 stock items in 20,000 products
// and 2,000 categories against 500,000 Search Console rows and 200,000 GA rows, then the same
// at twice every size. Prints the best time of each and their ratio (target at most 2.2: no
// step may grow faster than its input).
//
//   make bench && build-bench/bench/bench_ruptura_analise [scale=1] [runs=3]

#include "ruptura/analise.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace morvelta;

namespace {

struct Entrada {
    std::vector<LegacyStockItem> estoque;
    SearchConsoleData busca;
    AnalyticsData analytics;
    std::vector<LegacyOrder> pedidos;
    LegacyDetails detalhes;
};

/// A catalogue and its demand at `k` times the base sizes. The vocabulary of category words
/// grows with the number of categories (three words per category), as real catalogues do, so
/// each word names about as many categories at every size.
Entrada gerar(int k) {
    std::mt19937 rng(42);
    const int produtos = 20000 * k, skus_por_produto = 5, categorias = 2000 * k;
    const int palavras = 3 * categorias;
    auto palavra = [&](int i) { return "termo" + std::to_string(i); };
    auto aleatorio = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    std::vector<std::string> nomes_cat;
    for (int c = 0; c < categorias; ++c) {
        std::string nome;
        const int n = 1 + aleatorio(3);
        for (int w = 0; w < n; ++w) {
            if (w)
                nome += ' ';
            nome += palavra(aleatorio(palavras));
        }
        nomes_cat.push_back(nome);
    }

    Entrada e;
    e.estoque.reserve(static_cast<std::size_t>(produtos * skus_por_produto));
    for (int p = 0; p < produtos; ++p) {
        const std::string &cat = nomes_cat[static_cast<std::size_t>(aleatorio(categorias))];
        const std::string url = "https://www.loja.example/produto-" + std::to_string(p) + "/p";
        for (int s = 0; s < skus_por_produto; ++s) {
            LegacyStockItem i;
            i.sku_id = std::to_string(p * skus_por_produto + s);
            i.nome = "Produto " + std::to_string(p);
            i.categoria = cat;
            i.referencia = "REF-" + std::to_string(p) + "-" + std::to_string(s);
            i.url = url;
            i.qtd = aleatorio(4) == 0 ? 0 : aleatorio(25);
            i.unlimited = aleatorio(200) == 0;
            e.estoque.push_back(std::move(i));
        }
    }

    // Pages as the exports give them: product pages (a tenth of them gone from the catalogue)
    // and listing pages named by category words, several rows per page.
    auto pagina = [&]() -> std::string {
        if (aleatorio(10) < 6)
            return "/produto-" + std::to_string(aleatorio(produtos + produtos / 10)) + "/p";
        std::string p = "/";
        const int n = 1 + aleatorio(3);
        for (int w = 0; w < n; ++w) {
            if (w)
                p += '-';
            p += palavra(aleatorio(palavras));
        }
        return p;
    };
    const int linhas_busca = 500000 * k, linhas_ga = 200000 * k;
    e.busca.linhas.reserve(static_cast<std::size_t>(linhas_busca));
    for (int i = 0; i < linhas_busca; ++i) {
        std::string caminho = pagina();
        e.busca.linhas.push_back({"https://www.loja.example" + caminho, caminho,
                                  double(aleatorio(200)), double(aleatorio(5000)), 0.02,
                                  aleatorio(5) == 0 ? 0.0 : 1 + aleatorio(300) / 10.0});
    }
    e.analytics.por_pagina.reserve(static_cast<std::size_t>(linhas_ga));
    for (int i = 0; i < linhas_ga; ++i)
        e.analytics.por_pagina.push_back(
            {pagina(), double(aleatorio(300)), double(aleatorio(250))});
    e.analytics.por_canal = {{"Organic Search", 1000, 800, 5000, 0.6}};

    for (int i = 0; i < 10000 * k; ++i) {
        const std::string id = std::to_string(i);
        e.pedidos.push_back({.orderId = id,
                             .totalValue = 1000 + aleatorio(50000),
                             .status = aleatorio(3) ? "invoiced" : "canceled"});
        if (aleatorio(5) == 0)
            e.detalhes.insert_or_assign(
                id, LegacyDetail{.motivo_perda = aleatorio(2) ? "Falta de estoque" : "Outro"});
    }
    return e;
}

// The CPU time of this thread: on a loaded machine the wall time also counts the time the
// analysis waited for a core, which a larger input waits for longer.
double cpu_agora() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Tempos {
    double parede = 1e300, cpu = 1e300;
};

Tempos melhor_tempo(const Entrada &e, int runs, StockOutResult &r) {
    Tempos best;
    for (int i = 0; i < runs; ++i) {
        // The previous run's result is freed before the clock starts: the time is the
        // analysis' alone.
        r = {};
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_agora();
        StockOutResult novo =
            ruptura::analisar_ruptura(e.estoque, e.busca, e.analytics, 5,
                                      {&e.pedidos, &e.detalhes, "2024-01-01", "2024-01-31"}, "sim");
        const double c1 = cpu_agora();
        const auto t1 = std::chrono::steady_clock::now();
        best.parede = std::min(best.parede, std::chrono::duration<double>(t1 - t0).count());
        best.cpu = std::min(best.cpu, c1 - c0);
        r = std::move(novo);
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Tempos t[2];
    for (int i = 0; i < 2; ++i) {
        const int k = scale * (i + 1);
        const Entrada e = gerar(k);
        StockOutResult r;
        t[i] = melhor_tempo(e, runs, r);
        std::printf("size x%d: %zu stock items, %zu Search Console rows, %zu GA rows -> %zu "
                    "lines (%lld categories), %zu unmatched: %.3f s (CPU %.3f s)\n",
                    k, e.estoque.size(), e.busca.linhas.size(), e.analytics.por_pagina.size(),
                    r.linhas.size(), static_cast<long long>(r.resumo.categorias_no_relatorio),
                    r.nao_encontrados.size(), t[i].parede, t[i].cpu);
    }
    std::printf("ratio (twice the size / base): %.2f (target at most 2.2); of the CPU times %.2f\n",
                t[1].parede / t[0].parede, t[1].cpu / t[0].cpu);
    return 0;
}
