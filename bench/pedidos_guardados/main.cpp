// A closed period's orders extraction twice, through the extraction runner, against the
// simulated VTEX store at a fixed latency: the first run reads every detail (and the real
// e-mails) and keeps them; the repeat reads only the order list and takes the details from the
// client's kept details. Also the order list alone, the floor of the repeat, and what the kept
// details take on disk per order.
//
// The simulated store runs in a child process, so its work does not slow the runs measured.
//
//   bench_pedidos_guardados [orders=20000] [latency_ms=20]

#include "common/progress.h"
#include "connectors/adapter.h"
#include "fakes/vtex_simulator.h"
#include "jobs/job_runner.h"
#include "jobs/order_reports.h"
#include "store/clients.h"
#include "store/detail_store.h"
#include "vtex_child.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace morvelta;
namespace sim = morvelta::fakes;
namespace fs = std::filesystem;

namespace {

constexpr const char *PERIOD_FROM = "2024-01-01";
constexpr const char *PERIOD_TO = "2024-03-31";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// One extraction without stock as a job runs it; its wall time and the details it holds.
std::pair<double, std::size_t> extraction(const ClientRecord &client) {
    asio::io_context loop;
    const std::string id = "bench";
    const ProgressCallback cb = _noop_cb;
    jobs::JobContext job{id, loop, cb};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = jobs::run_extraction(job, client, PERIOD_FROM, PERIOD_TO, false);
    return {seconds_since(t0), r->utms.size()};
}

/// The kept details of every order of the period read back alone.
double kept_read(const ClientRecord &client) {
    auto conn = connectors::get_connector(client);
    asio::io_context loop;
    std::vector<std::string> ids;
    asio::co_spawn(loop, conn->fetch_orders(PERIOD_FROM, PERIOD_TO, _noop_cb),
                   [&](std::exception_ptr e, std::vector<NormalizedOrder> orders) {
                       if (e)
                           std::rethrow_exception(e);
                       for (const auto &o : orders)
                           ids.push_back(o.order_id);
                   });
    loop.run();
    store::DetailStore kept(client.id, conn->store_identity());
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = kept.load(ids);
    const double s = seconds_since(t0);
    if (got.size() != ids.size())
        throw std::runtime_error("kept details missing");
    return s;
}

/// The order list alone, through the client's connector.
double order_list(const ClientRecord &client) {
    auto conn = connectors::get_connector(client);
    asio::io_context loop;
    std::exception_ptr failure;
    const auto t0 = std::chrono::steady_clock::now();
    asio::co_spawn(loop, conn->fetch_orders(PERIOD_FROM, PERIOD_TO, _noop_cb),
                   [&](std::exception_ptr e, auto) { failure = e; });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return seconds_since(t0);
}

} // namespace

int main(int argc, char **argv) {
    const int orders = argc > 1 ? std::atoi(argv[1]) : 20000;
    const double latency = (argc > 2 ? std::atof(argv[2]) : 20.0) / 1000.0;

    sim::VtexStoreOptions opt;
    opt.orders = orders;
    opt.skus = 2000;
    opt.period_from = PERIOD_FROM;
    opt.period_to = PERIOD_TO;
    opt.latency_s = latency;
    opt.record_requests = false;
    bench::VtexChild child(opt);
    const int port = child.port();
    setenv("MORVELTA_VTEX_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

    const fs::path data =
        fs::temp_directory_path() / ("mv-bench-guardados-" + std::to_string(::getpid()));
    fs::create_directories(data);
    store::set_paths(data, data);

    ClientRecord client;
    client.id = 1;
    client.nome = "Loja Bench";
    client.platform = "vtex";
    const sim::VtexStoreOptions defaults;
    client.credentials = {
        {"account", defaults.account}, {"key", defaults.app_key}, {"token", defaults.app_token}};

    int code = 0;
    try {
        const auto [first, n_first] = extraction(client);
        const auto [repeat, n_repeat] = extraction(client);
        const double list = order_list(client);
        const double reading = kept_read(client);
        const store::DetailStoreSize kept = store::detail_store_size(client.id);
        const double ratio = repeat / first;
        const double per_order =
            kept.pedidos > 0 ? static_cast<double>(kept.bytes) / static_cast<double>(kept.pedidos)
                             : 0;
        std::printf("Closed period, %d orders in the store, latency %.0f ms\n\n", orders,
                    latency * 1000);
        std::printf("%-36s %9.2fs  (%zu details)\n", "first run (every detail read)", first,
                    n_first);
        std::printf("%-36s %9.2fs  (%zu details)\n", "repeat (details kept)", repeat, n_repeat);
        std::printf("%-36s %9.2fs\n", "order list alone", list);
        std::printf("%-36s %9.2fs\n\n", "kept details read back alone", reading);
        std::printf("repeat / first:        %.4f  (target at most 0.05, 1/20)\n", ratio);
        std::printf("repeat / order list:   %.2f\n", repeat / list);
        std::printf("kept details:          %lld orders, %lld bytes, %.0f bytes per order "
                    "(target at most 1536)\n",
                    static_cast<long long>(kept.pedidos), static_cast<long long>(kept.bytes),
                    per_order);
        if (n_first != n_repeat || ratio > 0.05 || per_order > 1536)
            code = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "extraction failed: %s\n", e.what());
        code = 1;
    }

    child.stop();
    std::error_code ec;
    fs::remove_all(data, ec);
    return code;
}
