// Reading a Search Console export: `ler_planilha_busca` on a workbook shaped like the raw export
// (chart, queries, pages, countries, devices and filters sheets, shared strings) whose pages
// sheet holds N rows, against only inflating with zlib the XML the reader must see (the pages
// sheet, and the pages sheet plus the shared strings). Then the peak memory of one read.
//
//   make bench && build-bench/bench/bench_ruptura_leitura [rows=500000] [runs=3]

#include "proc_status.h"
#include "ruptura/leitores.h"
#include "sheets/detail/xlsx_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

namespace {

// Writes a workbook with libxlsxwriter, then runs the program again as a child that times
// ler_planilha_busca on it beside several reference passes over the same bytes. main makes the
// file, starts the child with --medir, waits for it, removes the file and passes on its exit code,
// while measure does the reading and printing. The order of the sheets in make_export decides
// which zip entry measure inflates, so the two must change together. Times are the best of `runs`
// rounds; the memory figure comes from one read made before them.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes the six sheets of the export, with `rows` data rows in the third. An xlsx sheet ends at
// 1,048,576 rows and the header takes one, so `rows` can be at most 1,048,575.
void make_export(const std::string &path, long rows) {
    lxw_workbook *wb = workbook_new(path.c_str());
    // Fills row 0, which is why the data loops below start at row 1.
    auto header = [](lxw_worksheet *ws, std::vector<const char *> names) {
        for (std::size_t c = 0; c < names.size(); ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), names[c], nullptr);
    };
    lxw_worksheet *chart = workbook_add_worksheet(wb, "Gráfico");
    header(chart, {"Data", "Cliques", "Impressões", "CTR", "Posição"});
    for (int r = 1; r <= 90; ++r) {
        char day[16];
        // The month changes every 30 rows and the day wraps after 28, so each date exists,
        // February included. Row 29 gives 2024-01-01 again, and row 31 gives 2024-02-03.
        std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + (r - 1) / 30, 1 + (r - 1) % 28);
        worksheet_write_string(chart, lxw_row_t(r), 0, day, nullptr);
        for (int c = 1; c < 5; ++c)
            worksheet_write_number(chart, lxw_row_t(r), lxw_col_t(c), r * c * 1.5, nullptr);
    }
    lxw_worksheet *queries = workbook_add_worksheet(wb, "Consultas");
    header(queries, {"Consultas principais", "Cliques", "Impressões", "CTR", "Posição"});
    for (int r = 1; r <= 1000; ++r) {
        worksheet_write_string(queries, lxw_row_t(r), 0,
                               ("anel de prata modelo " + std::to_string(r)).c_str(), nullptr);
        for (int c = 1; c < 5; ++c)
            worksheet_write_number(queries, lxw_row_t(r), lxw_col_t(c), r % 97 + c * 0.25, nullptr);
    }
    lxw_worksheet *pages = workbook_add_worksheet(wb, "Páginas");
    header(pages, {"Páginas principais", "Cliques", "Impressões", "CTR", "Posição"});
    for (long r = 1; r <= rows; ++r) {
        // The row number makes each URL different, so the shared strings grow with the sheet
        // instead of collapsing into a few entries. Row 401 gives colecao-1/produto-prata-401/p,
        // while row 3, a multiple of three, ends in the utm_source query.
        const std::string url = "https://www.lojaexemplo.com.br/colecao-" +
                                std::to_string(r % 400) + "/produto-prata-" + std::to_string(r) +
                                (r % 3 ? "/p" : "/p?utm_source=google");
        worksheet_write_string(pages, lxw_row_t(r), 0, url.c_str(), nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 1, double(r % 1000), nullptr);
        // The added 3 keeps the impressions above zero, since the CTR below divides by them. Row 2
        // has 2 clicks, 37 impressions and a CTR of about 0.054; row 1000 has 0 clicks, 3
        // impressions and a CTR of 0.
        worksheet_write_number(pages, lxw_row_t(r), 2, double(r % 1000) * 17 + 3, nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 3, double(r % 1000) / (r % 1000 * 17 + 3),
                               nullptr);
        // Positions run from 1 to 50.99 and repeat every 5000 rows.
        worksheet_write_number(pages, lxw_row_t(r), 4, 1 + double(r % 5000) / 100, nullptr);
    }
    lxw_worksheet *countries = workbook_add_worksheet(wb, "Países");
    header(countries, {"País", "Cliques", "Impressões", "CTR", "Posição"});
    for (int r = 1; r <= 50; ++r)
        worksheet_write_string(countries, lxw_row_t(r), 0, ("País " + std::to_string(r)).c_str(),
                               nullptr);
    lxw_worksheet *devices = workbook_add_worksheet(wb, "Dispositivos");
    header(devices, {"Dispositivo", "Cliques", "Impressões", "CTR", "Posição"});
    lxw_worksheet *filters = workbook_add_worksheet(wb, "Filtros");
    header(filters, {"Filtro", "Valor"});
    worksheet_write_string(filters, 1, 0, "Data", nullptr);
    worksheet_write_string(filters, 1, 1, "Últimos 3 meses", nullptr);
    // Closing is what assembles the xlsx file and frees the workbook, so `wb` must not be used
    // afterwards, and a failed write shows up here.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("workbook_close failed");
}

// Inflates the named entries of the zip and hands each to expat with no handlers: the least any
// expat-based reader does.
double inflate_and_expat(const std::string &bytes, const std::vector<std::string> &entries) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must stay
    // alive until the archive is discarded.
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z)
        throw std::runtime_error("zip_open_from_source failed");
    // The archive is already open when this clock starts. inflate_only has no clock of its own, so
    // the one around it in measure also counts the opening and the buffers.
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string &name : entries) {
        zip_file_t *f = zip_fopen(z, name.c_str(), 0);
        XML_Parser p = XML_ParserCreate(nullptr);
        for (;;) {
            // The data is inflated straight into expat's own buffer, which saves a copy that would
            // be charged to the parser.
            void *buf = XML_GetBuffer(p, 256 * 1024);
            const zip_int64_t n = zip_fread(f, buf, 256 * 1024);
            // A read of 0 bytes is the end of the entry and is still handed over, flagged as
            // final, so that expat can reject a truncated document. The loop may therefore break
            // only after this call.
            if (n < 0 || XML_ParseBuffer(p, int(n), n == 0) != XML_STATUS_OK)
                throw std::runtime_error("expat failed");
            if (n == 0)
                break;
        }
        XML_ParserFree(p);
        zip_fclose(f);
    }
    const double t = seconds_since(t0);
    // Closes the archive without writing anything back, and releases the source with it.
    zip_discard(z);
    return t;
}

// Inflates the named entries of the zip with zlib alone (raw deflate data read compressed by
// libzip), discarding the output; returns the inflated bytes.
std::size_t inflate_only(const std::string &bytes, const std::vector<std::string> &entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z)
        throw std::runtime_error("zip_open_from_source failed");
    std::size_t total = 0;
    std::vector<unsigned char> in(256 * 1024), out(256 * 1024);
    for (const std::string &name : entries) {
        zip_file_t *f = zip_fopen(z, name.c_str(), ZIP_FL_COMPRESSED);
        if (!f)
            throw std::runtime_error("no entry " + name);
        z_stream zs{};
        // Negative window bits tell zlib to expect no header or trailer, which is how a zip entry
        // stores its deflate data.
        inflateInit2(&zs, -MAX_WBITS);
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            const zip_int64_t n = zip_fread(f, in.data(), in.size());
            if (n <= 0)
                break;
            zs.next_in = in.data();
            zs.avail_in = unsigned(n);
            // One chunk of input can inflate to many times the output buffer, so the same chunk is
            // fed until it is used up. The output is overwritten on each turn.
            while (zs.avail_in > 0 && rc != Z_STREAM_END) {
                zs.next_out = out.data();
                zs.avail_out = unsigned(out.size());
                rc = inflate(&zs, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END)
                    throw std::runtime_error("inflate failed");
                // Adds what this call wrote: with 62,144 of the 262,144 bytes still free, that is
                // 200,000.
                total += out.size() - zs.avail_out;
            }
        }
        inflateEnd(&zs);
        zip_fclose(f);
    }
    zip_discard(z);
    return total;
}

// Walks the workbook's sheets and hands every row to a visitor that only counts them: the
// reader's own cost, without the Search Console reader's work per row.
class RowCounter : public morvelta::sheets::VisitanteDeTabelas {
  public:
    std::size_t rows = 0;
    morvelta::sheets::Seguir linha(const morvelta::ruptura::Linha &) override {
        ++rows;
        // Asks for the next row whichever sheet this one came from; stopping early would make the
        // walk look cheaper than a full pass.
        return morvelta::sheets::Seguir::Continuar;
    }
};

std::string entry_of_sheet(int n) { return "xl/worksheets/sheet" + std::to_string(n) + ".xml"; }

// Returns 1 when the read gives a different number of rows than `rows`, and 0 otherwise. The ratio
// target is only printed and does not affect the result.
int measure(const std::string &path, long rows, int runs) {
    // The whole file is loaded first, so the passes below work from memory and disk speed stays
    // out of their times.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("workbook: %.1f MB, %ld page rows\n", double(bytes.size()) / 1e6, rows);

    // Peak memory of one read, beyond the file's bytes already in memory.
    morvelta::bench::reset_peak();
    // Taken after the file is loaded and the peak is reset, so the peak minus this base is what
    // the read itself added: 60,000 kB rising to 162,400 kB prints as 100.0 MB. This read has to
    // precede the timed rounds, because memory the allocator keeps from them could raise the base.
    const long base_kb = morvelta::bench::status_kb("VmRSS:");
    std::size_t n_rows =
        morvelta::ruptura::ler_planilha_busca(bytes, "search-console.xlsx").linhas.size();
    const long peak_kb = morvelta::bench::status_kb("VmHWM:");
    const auto partes = morvelta::sheets::detail::estatistica_da_ultima_leitura();
    std::printf("parts read by the scanner: %u, left to expat: %u\n", partes.pelo_escaner,
                partes.devolvidas_ao_expat);
    if (n_rows != std::size_t(rows)) {
        std::fprintf(stderr, "read %zu rows, expected %ld\n", n_rows, rows);
        return 1;
    }

    // The pages sheet is the third one make_export adds, and libxlsxwriter numbers the entries
    // from 1 in that order.
    const std::string pages = entry_of_sheet(3);
    // The starting values are far above a real time, so the first round replaces them; `runs` must
    // be at least 1 for the figures to mean anything.
    double best_sheet = 1e9, best_both = 1e9, best_read = 1e9, best_expat = 1e9, best_walk = 1e9;
    std::size_t sheet_bytes = 0, both_bytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        sheet_bytes = inflate_only(bytes, {pages});
        best_sheet = std::min(best_sheet, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        both_bytes = inflate_only(bytes, {"xl/sharedStrings.xml", pages});
        best_both = std::min(best_both, seconds_since(t0));
        best_expat =
            std::min(best_expat, inflate_and_expat(bytes, {"xl/sharedStrings.xml", pages}));
        t0 = std::chrono::steady_clock::now();
        RowCounter counter;
        morvelta::sheets::detail::percorrer_xlsx(bytes, "search-console.xlsx", counter);
        best_walk = std::min(best_walk, seconds_since(t0));
        // The clock stops before the answer is freed: each timed region is one read, not the
        // read plus giving its half a million strings back.
        t0 = std::chrono::steady_clock::now();
        auto lida = morvelta::ruptura::ler_planilha_busca(bytes, "search-console.xlsx");
        best_read = std::min(best_read, seconds_since(t0));
        n_rows = lida.linhas.size();
    }
    std::printf("inflate pages sheet only:        %.3f s (%.1f MB of XML)\n", best_sheet,
                double(sheet_bytes) / 1e6);
    std::printf("inflate pages + shared strings:  %.3f s (%.1f MB of XML)\n", best_both,
                double(both_bytes) / 1e6);
    std::printf("inflate + bare expat, same parts: %.3f s (ratio %.2f to the pages sheet)\n",
                best_expat, best_expat / best_sheet);
    std::printf("every sheet's rows, no work:     %.3f s (ratio %.2f to the pages sheet)\n",
                best_walk, best_walk / best_sheet);
    std::printf("ler_planilha_busca:              %.3f s (%zu rows)\n", best_read, n_rows);
    // A read of 1.2 s against 0.5 s of inflating gives 2.40, just within the target.
    std::printf("ratio to the pages sheet:        %.2f (target at most 2.5)\n",
                best_read / best_sheet);
    std::printf("ratio to pages + shared strings: %.2f\n", best_read / best_both);

    // Linux gives ru_maxrss in kB, hence the division by 1024. `peak_kb` was read before the timed
    // rounds, so they cannot have raised it.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory of one read beyond the file: %.1f MB (VmHWM)\n",
                double(peak_kb - base_kb) / 1024.0);
    std::printf("peak resident memory of the process:      %.1f MB (getrusage, file included)\n",
                double(ru.ru_maxrss) / 1024.0);
    return 0;
}

} // namespace

// Runs in two roles. A user gives at most rows and runs; the program calls itself with --medir,
// the path, the rows and the runs, which makes argc 5.
int main(int argc, char **argv) {
    // The measuring half runs in a fresh process, so its peak memory is the reading's own and
    // not the workbook writer's.
    if (argc == 5 && std::strcmp(argv[1], "--medir") == 0)
        return measure(argv[2], std::atol(argv[3]), std::atoi(argv[4]));

    const long rows = argc > 1 ? std::atol(argv[1]) : 500000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // The process id keeps two benchmarks running at once from writing the same workbook.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_ruptura_leitura-" + std::to_string(::getpid()) + ".xlsx"))
                                 .string();
    auto t0 = std::chrono::steady_clock::now();
    make_export(path, rows);
    std::printf("made the export in %.1f s\n", seconds_since(t0));
    // When stdout is a pipe or a file it is buffered, and without the flush this line would come
    // out after the child's figures.
    std::fflush(stdout);

    const std::string rows_s = std::to_string(rows), runs_s = std::to_string(runs);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--medir", path.c_str(), rows_s.c_str(), runs_s.c_str(),
                static_cast<char *>(nullptr));
        // Reached only if execl fails. _Exit ends the child without running the exit handlers or
        // flushing the buffers it copied from the parent.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The file can go only after the wait, since the child reads it. Setting BENCH_KEEP to
    // anything, even an empty value, keeps it.
    if (!std::getenv("BENCH_KEEP"))
        std::filesystem::remove(path);
    // Hands on the child's own code, such as 127 when it could not start, or 1 when a signal ended
    // it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
