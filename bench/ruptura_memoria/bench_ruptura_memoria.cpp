// The memory of stock-out jobs in one server: `jobs` analyses of a Search Console export of
// `rows` rows, one after another through POST /api/ruptura against the simulated VTEX store
// (in a child process), with the resident memory before, at the peak of and after each job; then
// the small files shaped to cost memory out of proportion: one long shared string on every row,
// one 10 MB CSV line made of a single address, and one made of empty cells.
//
// Targets: resident memory after the last big job at most idle + 150 MB; the peak of one big
// job (above the memory before it) at most 2.5 times the inflated size of its workbook; the
// peak of each small file at most 200 MB above the memory before it.
//
//   make bench && build-bench/bench/bench_ruptura_memoria [rows=500000] [jobs=10]

#include "common/request_log.h"
#include "fakes/vtex_simulator.h"
#include "jobs/job_registry.h"
#include "platform/memory.h"
#include "proc_status.h"
#include "server/local_server.h"
#include "server/routes.h"
#include "store/clients.h"
#include "vtex_child.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xlsxwriter.h>
#include <zip.h>

using namespace morvelta;
namespace fs = std::filesystem;

namespace {

void header(lxw_worksheet *ws, const std::vector<const char *> &names) {
    for (std::size_t c = 0; c < names.size(); ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), names[c], nullptr);
}

void close_workbook(lxw_workbook *wb) {
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("workbook_close failed");
}

// The pages sheet of a Search Console export with `rows` rows.
void make_export(const std::string &path, long rows) {
    lxw_workbook *wb = workbook_new(path.c_str());
    lxw_worksheet *pages = workbook_add_worksheet(wb, "Páginas");
    header(pages, {"Páginas principais", "Cliques", "Impressões", "CTR", "Posição"});
    for (long r = 1; r <= rows; ++r) {
        const std::string url = "https://www.lojaexemplo.com.br/colecao-" +
                                std::to_string(r % 400) + "/produto-prata-" + std::to_string(r) +
                                (r % 3 ? "/p" : "/p?utm_source=google");
        worksheet_write_string(pages, lxw_row_t(r), 0, url.c_str(), nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 1, double(r % 1000), nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 2, double(r % 1000) * 17 + 3, nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 3, double(r % 1000) / (r % 1000 * 17 + 3),
                               nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 4, 1 + double(r % 5000) / 100, nullptr);
    }
    close_workbook(wb);
}

// One 32,763-character address, a shared string, on each of 20,000 rows.
void make_shared_string(const std::string &path) {
    lxw_workbook *wb = workbook_new(path.c_str());
    lxw_worksheet *pages = workbook_add_worksheet(wb, "Páginas");
    header(pages, {"Páginas principais", "Cliques", "Impressões", "CTR", "Posição"});
    std::string url = "https://www.lojaexemplo.com.br/";
    while (url.size() < 32763)
        url += static_cast<char>('a' + url.size() % 26);
    for (long r = 1; r <= 20000; ++r) {
        worksheet_write_string(pages, lxw_row_t(r), 0, url.c_str(), nullptr);
        worksheet_write_number(pages, lxw_row_t(r), 1, double(r % 100), nullptr);
    }
    close_workbook(wb);
}

void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sum of the inflated sizes of the zip's entries.
std::uint64_t inflated_size(const fs::path &p) {
    int err = 0;
    zip_t *z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!z)
        throw std::runtime_error("zip_open failed");
    std::uint64_t total = 0;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0)
            total += st.size;
    }
    zip_discard(z);
    return total;
}

// Writes every input in a child process, so the writers' memory is not the server's.
void make_inputs(const fs::path &dir, long rows) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            make_export((dir / "busca.xlsx").string(), rows);
            make_shared_string((dir / "texto_compartilhado.xlsx").string());
            std::string ga = "Caminho da pagina,Sessoes,Usuarios\n";
            for (int r = 1; r <= 20000; ++r)
                ga += "/colecao-" + std::to_string(r % 400) + "/produto-prata-" +
                      std::to_string(r) + "/p," + std::to_string(r % 50) + "," +
                      std::to_string(r % 40) + "\n";
            write_file(dir / "ga.csv", ga);
            std::string endereco = "https://www.lojaexemplo.com.br/";
            endereco.resize(10 * 1024 * 1024, 'x');
            write_file(dir / "linha_endereco.csv", "Pagina,Cliques\n" + endereco + ",5\n");
            write_file(dir / "linha_vazia.csv",
                       "Pagina,Cliques\n" + std::string(10 * 1024 * 1024, ',') + "\n");
        } catch (const std::exception &e) {
            std::fprintf(stderr, "inputs: %s\n", e.what());
            std::_Exit(1);
        }
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the inputs were not written");
}

struct JobEnd {
    std::string status;
    std::string text; // the error, or the warnings
};

JobEnd run_job(httplib::Client &cli, const std::string &gsc_name, const std::string &gsc,
               const std::string &ga) {
    httplib::MultipartFormDataItems form{
        {"client", "Loja Memoria", "", ""},
        {"gsc", gsc, gsc_name, "application/octet-stream"},
        {"ga", ga, "ga.csv", "text/csv"},
    };
    auto r = cli.Post("/api/ruptura", form);
    if (!r || r->status != 200) {
        std::fprintf(stderr, "start refused: %s\n", r ? r->body.c_str() : "no answer");
        std::exit(1);
    }
    const std::string id = Json::parse(r->body).value("job_id", "");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto s = cli.Get(("/api/job/" + id).c_str());
        if (!s || s->status != 200)
            continue;
        const Json j = Json::parse(s->body);
        const std::string status = j.value("status", "");
        if (status == "running")
            continue;
        JobEnd end{status, status == "done" ? "" : j.value("msg", "")};

        if (j.contains("resultado") && j["resultado"].contains("avisos"))
            for (const auto &a : j["resultado"]["avisos"])
                end.text += a.get<std::string>() + " ";
        return end;
    }
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

} // namespace

int main(int argc, char **argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 500000;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    platform::limitar_arenas(); // as the program does at start

    const fs::path data = fs::temp_directory_path() / ("mv-memoria-" + std::to_string(getpid()));
    fs::create_directories(data);
    make_inputs(data, rows);
    const std::uint64_t inflated = inflated_size(data / "busca.xlsx");

    simulador::VtexStoreOptions opt;
    opt.orders = 0;
    opt.skus = 5000;
    opt.spread_stock = true;
    opt.latency_s = 0;
    opt.threads = 16;
    opt.record_requests = false;
    bench::VtexChild store_child(opt);
    const int store_port = store_child.port();
    ::setenv("MORVELTA_VTEX_BASE_URL", ("http://127.0.0.1:" + std::to_string(store_port)).c_str(),
             1);

    store::set_paths(data, data);
    store::init_db();
    const simulador::VtexStoreOptions o;
    store::db_add_client(Json{{"nome", "Loja Memoria"},
                              {"platform", "vtex"},
                              {"account", o.account},
                              {"key", o.app_key},
                              {"token", o.app_token}});
    set_request_log_writer([](const std::string &) {});

    server::LocalServer srv(server::route_map());
    const int port = srv.bind(0);
    std::thread serving([&] { srv.listen(); });
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(120, 0);
    cli.set_write_timeout(120, 0);

    const std::string ga = read_file(data / "ga.csv");
    std::string busca = read_file(data / "busca.xlsx");
    const std::size_t upload = busca.size();
    // A first small job warms the server, the store and the allocator up.
    run_job(cli, "ga.csv", ga, ga);
    const long idle = bench::status_kb("VmRSS:");
    std::printf("Search Console export: %ld rows, %.1f MB uploaded, %.1f MB inflated\n", rows,
                static_cast<double>(upload) / 1048576.0, static_cast<double>(inflated) / 1048576.0);
    std::printf("idle (inputs held by the bench): %.1f MB\n", mb(idle));

    bool ok = true;
    double worst_ratio = 0;
    long after = idle;
    for (int i = 1; i <= count; ++i) {
        const long before = bench::status_kb("VmRSS:");
        bench::reset_peak();
        const JobEnd end = run_job(cli, "busca.xlsx", busca, ga);
        const long peak = bench::status_kb("VmHWM:");
        // the job thread gives its memory back just after the job shows "done"
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after = bench::status_kb("VmRSS:");
        const double ratio =
            static_cast<double>(peak - before) * 1024.0 / static_cast<double>(inflated);
        worst_ratio = std::max(worst_ratio, ratio);
        std::printf("job %2d: %s, before %.1f MB, peak %.1f MB (+%.1f MB, %.2f x inflated), "
                    "after %.1f MB\n",
                    i, end.status.c_str(), mb(before), mb(peak), mb(peak - before), ratio,
                    mb(after));
        ok = ok && end.status == "done";
    }
    const double grown = mb(after - idle);
    std::printf("after the last job: idle + %.1f MB (target at most 150); worst peak %.2f x "
                "inflated (target at most 2.5)\n",
                grown, worst_ratio);
    ok = ok && grown <= 150 && worst_ratio <= 2.5;
    std::string().swap(busca);

    const std::vector<std::pair<std::string, std::string>> small = {
        {"texto_compartilhado.xlsx", "one 32,763-character shared string on 20,000 rows"},
        {"linha_endereco.csv", "one 10 MB CSV line holding one address"},
        {"linha_vazia.csv", "one 10 MB CSV line of empty cells"},
    };
    for (const auto &[name, what] : small) {
        const std::string bytes = read_file(data / name);
        const long before = bench::status_kb("VmRSS:");
        bench::reset_peak();
        const JobEnd end = run_job(cli, name, bytes, ga);
        const long peak = bench::status_kb("VmHWM:");
        std::printf("%s (%.1f KB): %s, peak +%.1f MB (target at most 200)\n  %s\n", what.c_str(),
                    static_cast<double>(bytes.size()) / 1024.0, end.status.c_str(),
                    mb(peak - before), end.text.c_str());
        ok = ok && mb(peak - before) <= 200;
    }

    srv.stop();
    serving.join();
    store_child.stop();
    fs::remove_all(data);
    return ok ? 0 : 1;
}
