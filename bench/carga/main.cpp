// The local server under load: `extractions` VTEX extractions started at once against the
// simulated store (in a child process, at a fixed latency) while `pollers` threads poll the
// jobs' status over kept-alive connections, as open pages do.
//
// Printed: the poll latency (p50, p99, max), the peak resident memory and thread count while
// the extractions run, and the resident memory idle, when every extraction is done, and after
// their results have aged out (as many small jobs again as are kept).
//
//   bench_carga [extractions=20] [orders=3000] [latency_ms=20] [pollers=8]

#include "common/request_log.h"
#include "fakes/vtex_simulator.h"
#include "jobs/job_registry.h"
#include "jobs/job_runner.h"
#include "platform/memory.h"
#include "proc_status.h"
#include "server/local_server.h"
#include "server/routes.h"
#include "store/clients.h"
#include "vtex_child.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace morvelta;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char *PERIOD_FROM = "2024-01-01";
constexpr const char *PERIOD_TO = "2024-03-31";

long thread_count() {
    long n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string job_of(httplib::Client &cli, const std::string &df, const std::string &dt) {
    Json body{{"client", "Loja Carga"}, {"df", df}, {"dt", dt}, {"stock", false}};
    auto r = cli.Post("/api/extract", body.dump(), "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "start refused: %s\n", r ? r->body.c_str() : "no answer");
        std::exit(1);
    }
    return Json::parse(r->body).value("job_id", "");
}

bool all_finished(httplib::Client &cli, const std::vector<std::string> &ids) {
    for (const auto &id : ids) {
        auto r = cli.Get(("/api/job/" + id).c_str());
        if (r && r->status == 200 && Json::parse(r->body).value("status", "") == "running")
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int extractions = argc > 1 ? std::atoi(argv[1]) : 20;
    const int orders = argc > 2 ? std::atoi(argv[2]) : 3000;
    const double latency = (argc > 3 ? std::atof(argv[3]) : 20.0) / 1000.0;
    const int pollers = argc > 4 ? std::atoi(argv[4]) : 8;
    platform::limitar_arenas(); // as the program does at start

    simulador::VtexStoreOptions opt;
    opt.orders = orders;
    opt.period_from = PERIOD_FROM;
    opt.period_to = PERIOD_TO;
    opt.latency_s = latency;
    opt.threads = 256;
    opt.record_requests = false;
    bench::VtexChild child(opt);
    const int store_port = child.port();
    ::setenv("MORVELTA_VTEX_BASE_URL", ("http://127.0.0.1:" + std::to_string(store_port)).c_str(),
             1);

    const fs::path data = fs::temp_directory_path() / ("mv-carga-" + std::to_string(getpid()));
    fs::create_directories(data);
    store::set_paths(data, data);
    store::init_db();
    const simulador::VtexStoreOptions o;
    store::db_add_client(Json{{"nome", "Loja Carga"},
                              {"platform", "vtex"},
                              {"account", o.account},
                              {"key", o.app_key},
                              {"token", o.app_token}});
    set_request_log_writer([](const std::string &) {});

    server::LocalServer srv(server::route_map());
    const int port = srv.bind(0);
    std::thread serving([&] { srv.listen(); });
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    job_of(cli, PERIOD_FROM, PERIOD_FROM); // warms the server and the store up
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss_idle = bench::status_kb("VmRSS:");
    const long threads_idle = thread_count();
    bench::reset_peak();

    const auto t0 = SteadyClock::now();
    std::vector<std::string> ids;
    for (int i = 0; i < extractions; ++i)
        ids.push_back(job_of(cli, PERIOD_FROM, PERIOD_TO));
    const double start_ms = ms(SteadyClock::now() - t0);

    // A page polls its job until the answer is not "running"; that last answer carries the
    // job's results and is counted apart.
    std::atomic<bool> done{false};
    std::atomic<long> peak_threads{0};
    std::vector<std::atomic<bool>> finished(ids.size());
    std::mutex m;
    std::vector<double> polls, last_polls;
    std::vector<std::thread> workers;
    for (int p = 0; p < pollers; ++p)
        workers.emplace_back([&, p] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            std::vector<double> mine, last;
            for (std::size_t k = static_cast<std::size_t>(p); !done; ++k) {
                const std::size_t j = k % ids.size();
                if (finished[j])
                    continue;
                const auto t = SteadyClock::now();
                auto r = c.Get(("/api/job/" + ids[j]).c_str());
                const double took = ms(SteadyClock::now() - t);
                if (!r || r->status != 200) {
                    std::fprintf(stderr, "poll failed\n");
                } else if (Json::parse(r->body).value("status", "") == "running") {
                    mine.push_back(took);
                } else {
                    finished[j] = true;
                    last.push_back(took);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::lock_guard lock(m);
            polls.insert(polls.end(), mine.begin(), mine.end());
            last_polls.insert(last_polls.end(), last.begin(), last.end());
        });
    std::thread sampler([&] {
        while (!done) {
            peak_threads = std::max(peak_threads.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    while (!all_finished(cli, ids))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double run_s = ms(SteadyClock::now() - t0) / 1000.0;
    done = true;
    for (auto &w : workers)
        w.join();
    sampler.join();
    const long rss_peak = bench::status_kb("VmHWM:");
    const long rss_done = bench::status_kb("VmRSS:");
    int finished_ok = 0;
    for (const auto &id : ids)
        if (auto rec = jobs::JOBS.get(id); rec && rec->status == "done")
            ++finished_ok;

    // As many small jobs again as are kept: the extractions' results age out.
    std::vector<std::string> small;
    for (std::size_t i = 0; i < jobs::FINISHED_JOBS_KEPT; ++i)
        small.push_back(job_of(cli, PERIOD_FROM, PERIOD_FROM));
    while (!all_finished(cli, small))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long rss_aged = bench::status_kb("VmRSS:");
    const bool aged_out = !jobs::JOBS.get(ids.front()).has_value();

    std::printf("extractions: %d at once (%d done), %d orders each over %s..%s, latency %.0f ms\n",
                extractions, finished_ok, orders, PERIOD_FROM, PERIOD_TO, latency * 1000);
    std::printf("starts answered in %.1f ms; all done in %.1f s\n", start_ms, run_s);
    std::printf("polls of running jobs: %zu by %d pollers, p50 %.2f ms, p99 %.2f ms, max %.2f "
                "ms\n",
                polls.size(), pollers, percentile(polls, 0.50), percentile(polls, 0.99),
                percentile(polls, 1.0));
    std::printf("last polls (with the results): %zu, p50 %.2f ms, max %.2f ms\n", last_polls.size(),
                percentile(last_polls, 0.50), percentile(last_polls, 1.0));
    std::printf("threads: %ld idle, %ld at peak\n", threads_idle, peak_threads.load());
    std::printf("resident memory: idle %.1f MB, peak %.1f MB, all done %.1f MB, after the "
                "results aged out %.1f MB (%s)\n",
                rss_idle / 1024.0, rss_peak / 1024.0, rss_done / 1024.0, rss_aged / 1024.0,
                aged_out ? "oldest forgotten" : "oldest still kept");

    srv.stop();
    serving.join();
    child.stop();
    fs::remove_all(data);
    return finished_ok == extractions ? 0 : 1;
}
