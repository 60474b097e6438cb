// The change-only stock history and its workbook at a large store's size.
//
// 1. `gravar_historico` for N SKUs (default 100,000): the first run writes every row, the second
//    run on the next day finds 1 % of the quantities changed and writes only those. The second
//    run must cost well under the first (target <= 0.5): it reads each SKU's last row through the
//    index and writes only the changes.
// 2. `montar_relatorio_historico` for S SKUs (default 20,000) over D run dates (default 365), each
//    SKU changing on about one date in ten, against libxlsxwriter writing the same cells (the
//    forward-filled grid with its fills and the three header rows, computed beforehand) with the
//    same formats in the same constant-memory mode, the file read back the same way
//    (target <= 1.5).
//
// Usage: bench_agendamento [skus=100000] [grid_skus=20000] [dates=365] [runs=1]

#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "common/brt.h"
#include "common/clock.h"
#include "proc_status.h"
#include "store/clients.h"
#include "store/db.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <xlsxwriter.h>

namespace fs = std::filesystem;
using namespace morvelta;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds_since(SteadyClock::time_point t0) {
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

/// 2026-01-01T12:00:00-03:00 plus `d` days.
std::chrono::system_clock::time_point dia(int d) {
    return std::chrono::system_clock::time_point{std::chrono::seconds{1767279600 + d * 86400LL}};
}

std::int64_t add_client(const std::string &nome) {
    store::db_add_client(
        Json{{"nome", nome}, {"platform", "vtex"}, {"account", "a"}, {"key", "k"}, {"token", "t"}});
    return store::client_by_name(nome)->id;
}

// ---- the grid, as the history workbook lays it out --------------------------------------------

struct SkuGrade {
    std::string sku, nome, categoria;
    std::vector<std::pair<int, std::int64_t>> pontos; // (date, quantity)
};

/// The history of `skus` SKUs over `datas` dates, written straight into the table.
std::vector<SkuGrade> semear_grade(std::int64_t cid, int skus, int datas) {
    std::mt19937_64 rng(7);
    std::vector<SkuGrade> out(static_cast<std::size_t>(skus));
    store::Connection conn(store::DB_FILE());
    store::Transaction tx(conn);
    auto st = conn.prepare("INSERT INTO estoque_historico (cliente_id, sku_id, data, quantidade, "
                           "nome, categoria) VALUES (?, ?, ?, ?, ?, ?)");
    std::vector<std::string> nomes_data;
    for (int d = 0; d < datas; ++d)
        nomes_data.push_back(hoje_brt(dia(d)));
    for (int s = 0; s < skus; ++s) {
        SkuGrade &g = out[static_cast<std::size_t>(s)];
        g.sku = std::to_string(100000 + s);
        g.nome = "Produto " + std::to_string(s);
        g.categoria = "Categoria " + std::to_string(s % 40);
        std::int64_t q = static_cast<std::int64_t>(rng() % 40);
        for (int d = 0; d < datas; ++d) {
            if (d > 0) {
                if (rng() % 10 != 0)
                    continue;
                const std::uint64_t r = rng() % 4;
                q = r == 0 ? 0 : r == 1 ? q + 5 : std::max<std::int64_t>(0, q - 3);
            }
            g.pontos.emplace_back(d, q);
            st.bind_all(cid, g.sku, nomes_data[static_cast<std::size_t>(d)], q, g.nome,
                        g.categoria);
            st.run();
            st.reset();
        }
    }
    tx.commit();
    std::stable_sort(out.begin(), out.end(), [](const SkuGrade &a, const SkuGrade &b) {
        return std::tie(a.categoria, a.nome) < std::tie(b.categoria, b.nome);
    });
    return out;
}

lxw_format *formato(lxw_workbook *wb, std::uint32_t fill, bool bold, std::uint32_t cor, double size,
                    bool italic, std::uint8_t h, bool wrap) {
    lxw_format *f = workbook_add_format(wb);
    if (fill != 0xFFFFFFFF) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, fill);
        format_set_fg_color(f, fill);
    }
    if (bold)
        format_set_bold(f);
    if (italic)
        format_set_italic(f);
    if (cor != 0)
        format_set_font_color(f, cor);
    format_set_font_size(f, size);
    format_set_align(f, h);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (wrap)
        format_set_text_wrap(f);
    return f;
}

/// libxlsxwriter alone writing the same sheet: every value and format decided beforehand.
struct Celula {
    std::int64_t v;
    std::uint8_t fmt; // 0 plain, 1 zero, 2 replenished, 3 drop
};
struct LinhaPronta {
    const SkuGrade *sku;
    std::vector<std::pair<int, Celula>> valores; // (date column, cell)
};

std::string raw(const std::vector<LinhaPronta> &linhas, const std::vector<std::string> &cabecalhos,
                const std::string &titulo, const std::string &legenda) {
    char path[] = "/tmp/bench-agendamento-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    lxw_workbook_options opts{};
    opts.constant_memory = LXW_TRUE;
    opts.tmpdir = const_cast<char *>("/tmp");
    lxw_workbook *wb = workbook_new_opt(path, &opts);
    lxw_doc_properties props{};
    props.title = const_cast<char *>("Morvelta");
    props.subject = const_cast<char *>("Gerado pelo sistema Morvelta");
    props.author = const_cast<char *>("Quendral");
    workbook_set_properties(wb, &props);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Historico");
    const auto C = LXW_ALIGN_CENTER, L = LXW_ALIGN_LEFT;
    lxw_format *f_titulo = formato(wb, 0x0F1117, true, 0xFFFFFF, 13, false, C, true);
    lxw_format *f_legenda = formato(wb, 0xFFF9E6, false, 0x555555, 9, true, L, true);
    lxw_format *f_hdr = formato(wb, 0x1A2A45, true, 0xFFFFFF, 10, false, C, true);
    lxw_format *f_id = formato(wb, 0xFFFFFFFF, false, 0, 10, false, C, false);
    lxw_format *f_txt = formato(wb, 0xFFFFFFFF, false, 0, 10, false, L, false);
    lxw_format *f_val[4] = {f_id, formato(wb, 0xFF5555, false, 0, 10, false, C, false),
                            formato(wb, 0xC8F7C5, false, 0, 10, false, C, false),
                            formato(wb, 0xFFE0B2, false, 0, 10, false, C, false)};
    const int n = static_cast<int>(cabecalhos.size());
    const double larguras[] = {10, 16, 18, 34, 20, 20};
    for (int c = 0; c < n; ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), c < 6 ? larguras[c] : 9, nullptr);
    worksheet_freeze_panes(ws, 3, 6);
    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    worksheet_set_row(ws, 0, 36, nullptr);
    worksheet_merge_range(ws, 0, 0, 0, lxw_col_t(n - 1), titulo.c_str(), f_titulo);
    worksheet_set_row(ws, 1, 28, nullptr);
    worksheet_merge_range(ws, 1, 0, 1, lxw_col_t(n - 1), legenda.c_str(), f_legenda);
    worksheet_set_row(ws, 2, 22, nullptr);
    for (int c = 0; c < n; ++c)
        worksheet_write_string(ws, 2, lxw_col_t(c), cabecalhos[static_cast<std::size_t>(c)].c_str(),
                               f_hdr);
    lxw_row_t row = 3;
    for (const LinhaPronta &l : linhas) {
        worksheet_set_row(ws, row, 13, nullptr);
        worksheet_write_string(ws, row, 0, l.sku->sku.c_str(), f_id);
        worksheet_write_blank(ws, row, 1, f_txt);
        worksheet_write_blank(ws, row, 2, f_txt);
        worksheet_write_string(ws, row, 3, l.sku->nome.c_str(), f_txt);
        worksheet_write_blank(ws, row, 4, f_txt);
        worksheet_write_string(ws, row, 5, l.sku->categoria.c_str(), f_txt);
        for (const auto &[c, cel] : l.valores)
            worksheet_write_number(ws, row, lxw_col_t(6 + c), double(cel.v), f_val[cel.fmt]);
        ++row;
    }
    workbook_close(wb);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    fs::remove(path);
    return bytes;
}

std::vector<LinhaPronta> preparar(const std::vector<SkuGrade> &grade, int datas) {
    std::vector<LinhaPronta> out;
    out.reserve(grade.size());
    for (const SkuGrade &g : grade) {
        LinhaPronta l{&g, {}};
        std::size_t p = 0;
        std::optional<std::int64_t> atual;
        for (int c = 0; c < datas; ++c) {
            const auto anterior = atual;
            if (p < g.pontos.size() && g.pontos[p].first == c)
                atual = g.pontos[p++].second;
            if (!atual)
                continue;
            std::uint8_t f = 0;
            if (*atual == 0)
                f = 1;
            else if (anterior && *anterior == 0)
                f = 2;
            else if (anterior && *anterior > *atual)
                f = 3;
            l.valores.push_back({c, {*atual, f}});
        }
        out.push_back(std::move(l));
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    const int skus = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int grade_skus = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int datas = argc > 3 ? std::atoi(argv[3]) : 365;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 1;

    const fs::path dir =
        fs::temp_directory_path() / ("bench-agendamento-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    store::set_paths(dir, dir);
    agendamento::instalar();
    store::init_db();

    // ---- 1. the history of one run, first and next day ------------------------------------
    std::vector<LegacyStockItem> itens(static_cast<std::size_t>(skus));
    std::mt19937_64 rng(11);
    for (int i = 0; i < skus; ++i) {
        LegacyStockItem &it = itens[static_cast<std::size_t>(i)];
        it.sku_id = std::to_string(1000000 + i);
        it.qtd = static_cast<std::int64_t>(rng() % 100);
        it.nome = "Produto de teste numero " + std::to_string(i);
        it.categoria = "Categoria " + std::to_string(i % 200);
        it.referencia = "REF-" + std::to_string(i);
        it.ean = std::to_string(7890000000000LL + i);
    }
    double primeira = 1e9, segunda = 1e9;
    long pico1 = 0, pico2 = 0;
    std::int64_t escritas1 = 0, escritas2 = 0;
    for (int r = 0; r < runs; ++r) {
        const std::int64_t cid = add_client("Bench " + std::to_string(r));
        morvelta::set_clock(std::make_shared<morvelta::FakeClock>(dia(0)));
        morvelta::bench::reset_peak();
        auto t0 = SteadyClock::now();
        escritas1 = agendamento::gravar_historico(cid, itens).alterados;
        primeira = std::min(primeira, seconds_since(t0));
        pico1 = morvelta::bench::status_kb("VmHWM:");

        std::vector<LegacyStockItem> amanha = itens;
        for (std::size_t i = 0; i < amanha.size(); i += 100)
            amanha[i].qtd += 1;
        morvelta::set_clock(std::make_shared<morvelta::FakeClock>(dia(1)));
        morvelta::bench::reset_peak();
        t0 = SteadyClock::now();
        escritas2 = agendamento::gravar_historico(cid, amanha).alterados;
        segunda = std::min(segunda, seconds_since(t0));
        pico2 = morvelta::bench::status_kb("VmHWM:");
    }
    std::printf("gravar_historico, %d SKUs, first run (%lld rows): %.3f s, peak %ld MB\n", skus,
                static_cast<long long>(escritas1), primeira, pico1 / 1024);
    std::printf("gravar_historico, second run, 1%% changed (%lld rows): %.3f s, peak %ld MB\n",
                static_cast<long long>(escritas2), segunda, pico2 / 1024);
    std::printf("ratio second / first: %.2f (target <= 0.5)\n", segunda / primeira);

    // ---- 2. the history workbook against raw libxlsxwriter ----------------------------------
    const std::int64_t cid = add_client("Grade");
    const std::vector<SkuGrade> grade = semear_grade(cid, grade_skus, datas);
    morvelta::set_clock(std::make_shared<morvelta::FakeClock>(dia(datas)));
    const std::vector<LinhaPronta> linhas = preparar(grade, datas);
    std::vector<std::string> cabecalhos{"ID", "SKU", "EAN", "Produto", "Variacao", "Categoria"};
    std::size_t celulas = 0;
    for (int d = 0; d < datas; ++d) {
        const std::string s = hoje_brt(dia(d));
        cabecalhos.push_back(s.substr(8, 2) + "/" + s.substr(5, 2) + "/" + s.substr(2, 2));
    }
    for (const LinhaPronta &l : linhas)
        celulas += 6 + l.valores.size();
    const std::string titulo = "Grade  |  Evolucao de Estoque  |  " + std::to_string(grade_skus) +
                               " SKUs  |  " + std::to_string(datas) + " execucoes  |  gerado em " +
                               agendamento::carimbo_brt();
    const std::string legenda(420, 'x');

    double t_hist = 1e9, t_raw = 1e9;
    long pico_hist = 0, pico_raw = 0;
    std::size_t bytes_hist = 0, bytes_raw = 0;
    for (int r = 0; r < runs; ++r) {
        morvelta::bench::reset_peak();
        const long antes = morvelta::bench::status_kb("VmRSS:");
        auto t0 = SteadyClock::now();
        bytes_hist = agendamento::montar_relatorio_historico(cid, "Grade").size();
        t_hist = std::min(t_hist, seconds_since(t0));
        pico_hist = morvelta::bench::status_kb("VmHWM:") - antes;

        morvelta::bench::reset_peak();
        const long antes_raw = morvelta::bench::status_kb("VmRSS:");
        t0 = SteadyClock::now();
        bytes_raw = raw(linhas, cabecalhos, titulo, legenda).size();
        t_raw = std::min(t_raw, seconds_since(t0));
        pico_raw = morvelta::bench::status_kb("VmHWM:") - antes_raw;
    }
    std::printf("montar_relatorio_historico, %d SKUs x %d dates (%zu cells, %zu bytes): %.3f s, "
                "peak +%ld MB\n",
                grade_skus, datas, celulas, bytes_hist, t_hist, pico_hist / 1024);
    std::printf("raw libxlsxwriter, same cells (%zu bytes): %.3f s, peak +%ld MB\n", bytes_raw,
                t_raw, pico_raw / 1024);
    std::printf("ratio history / raw: %.2f (target <= 1.5)\n", t_hist / t_raw);
    morvelta::set_clock(nullptr);
    fs::remove_all(dir);
    return 0;
}
