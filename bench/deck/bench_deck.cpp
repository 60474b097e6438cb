// Stock-out deck benchmark: gerar_pptx_ruptura for a result of 200 lines and one of 20,000
// (with categories, channels and unmatched pages in proportion). The deck keeps only the top
// rows of each table and ranking, so the larger should cost little more than the smaller.
// Prints the best time of each over `runs`, their ratio and the peak memory of one build of
// the larger beyond its input.
//
//   make bench && build-bench/bench/bench_deck [small=200] [large=20000] [runs=5]

#include "proc_status.h"
#include "relatorio_pptx/deck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace morvelta;

namespace {

StockOutResult make_result(std::size_t lines) {
    StockOutResult r;
    unsigned seed = 12345;
    auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 10000; };
    for (std::size_t i = 0; i < lines; ++i) {
        StockOutLine l;
        l.tipo = i % 5 == 0 ? "Categoria" : "Produto";
        l.produto = "Produto de exemplo numero " + std::to_string(i) + " com nome comprido";
        l.categoria = "Categoria " + std::to_string(i % 97);
        l.caminho = "/produto-" + std::to_string(i) + "/p";
        l.situacao = i % 3 ? "Ruptura parcial" : "Ruptura total";
        l.cliques = rnd();
        l.pct_sem_estoque = (rnd() % 100) / 100.0;
        l.cliques_risco = l.cliques * l.pct_sem_estoque;
        r.linhas.push_back(std::move(l));
    }
    for (std::size_t i = 0; i < std::max<std::size_t>(lines / 20, 5); ++i) {
        CategoryRollupRow c;
        c.categoria = "Categoria " + std::to_string(i);
        c.sem_estoque = rnd() % 50;
        c.critico = rnd() % 20;
        c.alerta = rnd() % 20;
        c.baixo = rnd() % 20;
        c.ok = rnd() % 100;
        r.categorias_rollup.push_back(c);
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(lines / 10, 300); ++i)
        r.nao_encontrados.push_back({"https://loja.example.com/antigo-" + std::to_string(i) + "/p",
                                     static_cast<double>(rnd()), static_cast<double>(rnd()), 0});
    for (std::size_t i = 0; i < std::max<std::size_t>(lines / 100, 6); ++i)
        r.canais_ga.push_back({"Canal " + std::to_string(i), static_cast<double>(rnd())});
    StockOutSummary &m = r.resumo;
    m.produtos_no_relatorio = static_cast<std::int64_t>(lines);
    m.cliques_pdp_total = 100000;
    m.cliques_pdp_risco = 40000;
    m.tem_dados_financeiros = true;
    m.pedidos_perdidos = 120;
    m.pedidos_perdidos_falta_estoque = 30;
    m.valor_perdido = 45678.9;
    m.receita_faturada = 987654.3;
    m.paginas_nao_identificadas = static_cast<std::int64_t>(r.nao_encontrados.size());
    r.periodo_busca = "01/03/2024 a 31/03/2024";
    return r;
}

double best_ms(const StockOutResult &r, int runs, std::size_t *bytes) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string deck = pptx::gerar_pptx_ruptura("Loja Benchmark", r, "VTEX");
        const auto t1 = std::chrono::steady_clock::now();
        *bytes = deck.size();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

    const StockOutResult rs = make_result(small);
    const StockOutResult rl = make_result(large);
    std::size_t bytes_s = 0, bytes_l = 0;
    best_ms(rs, 1, &bytes_s); // warm-up: libraries, temporary folder, page cache
    const double ts = best_ms(rs, runs, &bytes_s);
    const double tl = best_ms(rl, runs, &bytes_l);

    const long before = bench::status_kb("VmRSS:");
    bench::reset_peak();
    best_ms(rl, 1, &bytes_l);
    const long peak = bench::status_kb("VmHWM:");

    std::printf("deck of %zu lines:   %8.2f ms  (%zu bytes)\n", small, ts, bytes_s);
    std::printf("deck of %zu lines: %8.2f ms  (%zu bytes)\n", large, tl, bytes_l);
    std::printf("ratio large/small: %.3f  (target at most 1.5)\n", tl / ts);
    std::printf("peak memory of one large build beyond its input: %.1f MB  (target under 50 MB;"
                " whole process %.1f MB)\n",
                static_cast<double>(peak - before) / 1024.0, static_cast<double>(peak) / 1024.0);
    return 0;
}
