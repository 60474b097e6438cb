// Stock-out deck benchmark: gerar_pptx_ruptura for a result of 200 lines and one of 20,000
// (with categories, channels and unmatched pages in proportion). The deck keeps only the top
// rows of each table and ranking, so the larger should cost little more than the smaller.
//
// Every measurement runs in a fresh process (this program again, with --medir), so neither
// size profits from the other's warm caches or allocator and the memory figure is the build's
// own: each process measures the memory of its first build, builds once more to warm up and
// keeps the best of `runs`. The sizes alternate over `rounds` rounds (small first, then large
// first, ...) and the medians of the rounds are compared.
//
//   make bench && build-bench/bench/bench_deck [small=200] [large=20000] [runs=5] [rounds=5]

#include "pptx/deck.h"
#include "proc_status.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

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

// The measuring process: the peak resident memory of its first build beyond what the process
// held with its input made (nothing of an earlier build is left to reuse), then one warm-up
// build and the best of `runs`. Prints "ms bytes peak_kb".
int measure(std::size_t lines, int runs) {
    const StockOutResult r = make_result(lines);
    std::size_t bytes = 0;
    const long before = bench::status_kb("VmRSS:");
    bench::reset_peak();
    best_ms(r, 1, &bytes);
    const long peak = bench::status_kb("VmHWM:");
    best_ms(r, 1, &bytes);
    const double ms = best_ms(r, runs, &bytes);
    std::printf("%.4f %zu %ld\n", ms, bytes, peak - before);
    return 0;
}

struct Figures {
    double ms = 0;
    std::size_t bytes = 0;
    long peak_kb = 0;
};

std::string self_path() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

Figures fresh_process(const std::string &self, std::size_t lines, int runs) {
    const std::string cmd =
        "'" + self + "' --medir " + std::to_string(lines) + " " + std::to_string(runs);
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed: " + cmd);
    Figures f;
    const int got = std::fscanf(p, "%lf %zu %ld", &f.ms, &f.bytes, &f.peak_kb);
    if (::pclose(p) != 0 || got != 3)
        throw std::runtime_error("the measuring process failed: " + cmd);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--medir") == 0)
        return measure(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));

    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
    const std::string self = self_path();

    std::vector<double> ts, tl, ratios, peak_s, peak_l;
    std::size_t bytes_s = 0, bytes_l = 0;
    for (int i = 0; i < rounds; ++i) {
        // alternate which size goes first, so neither is always the one on a cold machine
        Figures s, l;
        if (i % 2 == 0) {
            s = fresh_process(self, small, runs);
            l = fresh_process(self, large, runs);
        } else {
            l = fresh_process(self, large, runs);
            s = fresh_process(self, small, runs);
        }
        ts.push_back(s.ms);
        tl.push_back(l.ms);
        ratios.push_back(l.ms / s.ms);
        peak_s.push_back(static_cast<double>(s.peak_kb));
        peak_l.push_back(static_cast<double>(l.peak_kb));
        bytes_s = s.bytes;
        bytes_l = l.bytes;
        std::printf("round %d (%s first): %zu lines %.2f ms, %zu lines %.2f ms, ratio %.3f\n",
                    i + 1, i % 2 == 0 ? "small" : "large", small, s.ms, large, l.ms, l.ms / s.ms);
    }
    std::printf("deck of %zu lines:   %8.2f ms median  (%zu bytes)\n", small, median(ts), bytes_s);
    std::printf("deck of %zu lines: %8.2f ms median  (%zu bytes)\n", large, median(tl), bytes_l);
    std::printf("ratio large/small: %.3f median of %d rounds, from %.3f to %.3f  (target at most "
                "1.5)\n",
                median(ratios), rounds, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("peak memory of one build beyond its input, each in a fresh process: %zu lines "
                "%.1f MB, %zu lines %.1f MB  (target under 50 MB)\n",
                small, median(peak_s) / 1024.0, large, median(peak_l) / 1024.0);
    return 0;
}
