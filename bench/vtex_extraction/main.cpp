// Full VTEX extraction (orders, details with variations, real e-mails, stock) against the
// simulated store at a fixed latency, measured against the ideal time that the client's
// in-flight limits allow at that latency.
//
// The simulated store runs in a child process, so the CPU time and peak memory printed are the
// client's alone. The child also works out, from the store's own data, how many sequential
// rounds of requests each phase needs at best; the ideal time is rounds x latency.
//
//   bench_vtex_extraction [orders=20000] [skus=5000] [latency_ms=20] [products=0]
//
// With `products` above 0 the catalogue holds that many products (whatever their SKUs), past
// the search's cap of 2,550 when above it.

#include "common/progress.h"
#include "common/rounding.h"
#include "connectors/adapter.h"
#include "connectors/vtex_connector.h"
#include "fakes/vtex_simulator.h"
#include "vtex/client.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace morvelta;
namespace sim = morvelta::fakes;

namespace {

// These two dates have to be the same for three users: run_store generates the orders within them,
// plan_of counts the rounds over them and main asks the connector for them. A date changed in just
// one of those places would make the ideal time describe another set of orders.
constexpr const char *PERIOD_FROM = "2024-01-01";
constexpr const char *PERIOD_TO = "2024-03-31";

// What the child tells the parent: the store's address and each phase's rounds.
struct Plan {
    // The struct crosses the pipe as raw bytes, so its fields have to stay plain numbers; a
    // std::string or a pointer added here would reach the parent holding an address of the child.
    int port = 0;
    // order_rounds feeds the ideal time; order_requests is only printed.
    long order_rounds = 0, order_requests = 0;
    long details = 0, products = 0, users = 0;
    // extra counts the kit components that need an inventory read of their own, beyond the listed
    // rows.
    long catalogue = 0, rows = 0, extra = 0;
};

// Rounds up for a >= 0 and b > 0: ceil_div(101, 50) is 150 / 50 = 3, and ceil_div(0, 50) is 0.
long ceil_div(long a, long b) { return (a + b - 1) / b; }

// Rounds of the catalogue read: batches of 20 ranges of 50 up to the search's cap (ranges that
// start at 2,500 at most); beyond it, the id listing (its first page, then batches of 20 pages
// of 250) and the search by id (batches of 20 requests of 50 ids).
long catalogue_rounds(long products) {
    constexpr long CAP = 2550;
    // For 5,000 products: 51 ranges make 3 rounds; then 1 for the first id page, 1 for the other
    // 19 pages and 3 for the 49 searches by id, 8 in all.
    const long ranges = ceil_div(std::min(products, CAP), 50);
    long rounds = ceil_div(ranges, 20);
    if (products > CAP)
        rounds += 1 + ceil_div(ceil_div(products, 250) - 1, 20) +
                  ceil_div(ceil_div(products - CAP, 50), 20);
    return rounds;
}

// Rounds of the order list for one window, following the client's split rule on the store's
// own orders: page 1, then either the two halves one after the other, or the other pages in
// groups of 10.
long window_rounds(const sim::VtexStore &store, std::int64_t start_us, std::int64_t end_us,
                   int depth, long &requests) {
    // The window is in microseconds and the store takes milliseconds. Page 1 is counted before the
    // split test because the client learns the total from it, so a window that is then split has
    // still cost one request and one round.
    auto total = static_cast<long>(store.orders_between(start_us / 1000, end_us / 1000).size());
    ++requests;
    const std::int64_t span = end_us - start_us;
    if (total > vtex::MAX_ORDERS_PER_WINDOW && span >= vtex::MIN_SPLIT_SPAN_US &&
        depth < vtex::MAX_SPLIT_DEPTH) {
        // The midpoint comes from the client's own function, so both cut at the same instant;
        // another rounding here could move orders between halves and change the page counts.
        const std::int64_t mid =
            vtex::window_mid(vtex::Instant(std::chrono::microseconds(start_us)),
                             vtex::Instant(std::chrono::microseconds(end_us)))
                .time_since_epoch()
                .count();
        // The halves are added, not compared for the longer one, because the client reads them one
        // after the other.
        return 1 + window_rounds(store, start_us, mid, depth + 1, requests) +
               window_rounds(store, mid, end_us, depth + 1, requests);
    }
    // A window of 1,250 orders that is not split has 13 pages, if MAX_PAGES allows them: 12 more
    // requests, and 1 + ceil(12 / 10) = 3 rounds. An empty window has 0 pages, and the max below
    // keeps it from taking back the request already counted.
    const long pages = std::min<long>(ceil_div(total, 100), vtex::MAX_PAGES);
    requests += std::max(0L, pages - 1);
    return 1 + ceil_div(std::max(0L, pages - 1), 10);
}

Plan plan_of(const sim::VtexStore &store) {
    Plan p;
    const std::int64_t start = morvelta::simulador::vtex_day_start_ms(PERIOD_FROM) * 1000;
    // The last day counts in full: its start plus 86,400,000 ms, less 1 ms, is its final
    // millisecond.
    const std::int64_t end =
        (morvelta::simulador::vtex_day_start_ms(PERIOD_TO) + 86'400'000 - 1) * 1000;
    p.order_rounds = window_rounds(store, start, end, 0, p.order_requests);

    // Sets, because the ideal reads a product or a user once however many orders name it; empty
    // ids cost no request and are left out.
    std::set<std::string> products, users;
    for (const auto &o : store.orders()) {
        for (const auto &i : o.items)
            if (!i.product_id.empty())
                products.insert(i.product_id);
        if (!o.user_id.empty())
            users.insert(o.user_id);
    }
    p.details = static_cast<long>(store.orders().size());
    p.products = static_cast<long>(products.size());
    p.users = static_cast<long>(users.size());
    p.catalogue = store.catalogue_size();

    auto rows = store.expected_stock();
    p.rows = static_cast<long>(rows.size());
    std::unordered_set<std::string> listed;
    for (const auto &r : rows)
        listed.insert(r.sku_id);
    std::set<std::string> extra;
    for (const auto &r : rows) {
        const auto *s = store.sku(r.sku_id);
        if (!s || !s->is_kit)
            continue;
        // A component needs its own read when the stock rows do not list it, when the store does
        // not know it, or when its inventory is not found. The set counts a component shared by
        // several kits once.
        for (const auto &[comp, n] : s->kit_items) {
            const auto *c = store.sku(comp);
            if (!listed.count(comp) || !c || !c->inventory_found)
                extra.insert(comp);
        }
    }
    p.extra = static_cast<long>(extra.size());
    return p;
}

// Runs in the forked child and must not return, or the child would go on into the parent's half of
// main. It leaves through _Exit, which skips the exit handlers and buffers inherited from the
// parent.
[[noreturn]] void run_store(int orders, int skus, int products, double latency, int out_fd,
                            int stop_fd) {
    sim::VtexStoreOptions opt;
    opt.orders = orders;
    opt.skus = skus;
    opt.products = products;
    opt.period_from = PERIOD_FROM;
    opt.period_to = PERIOD_TO;
    opt.latency_s = latency;
    sim::VtexSimulator store(opt);
    store.server().set_recording(false);
    store.start();
    // The plan is worked out and sent only after the store has started, so its arrival also tells
    // the parent that the port is ready, and the cost of planning falls before the parent's clock
    // starts.
    Plan p = plan_of(store.store());
    p.port = store.port();
    if (write(out_fd, &p, sizeof p) != static_cast<ssize_t>(sizeof p))
        std::_Exit(2);
    char c;
    // The parent sends nothing on this pipe: read blocks until the last write end closes and then
    // returns 0. That also happens if the parent dies, so the store does not outlive it.
    while (read(stop_fd, &c, 1) > 0) {
    }
    store.stop();
    std::_Exit(0);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// With RUSAGE_CHILDREN the kernel counts only children already waited for, so that call has to
// come after waitpid.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    const int orders = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int skus = argc > 2 ? std::atoi(argv[2]) : 5000;
    const double latency = (argc > 3 ? std::atof(argv[3]) : 20.0) / 1000.0;
    const int products = argc > 4 ? std::atoi(argv[4]) : 0;

    int plan_pipe[2], stop_pipe[2];
    if (pipe(plan_pipe) != 0 || pipe(stop_pipe) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        close(plan_pipe[0]);
        // If the child kept its copy of this write end, its own read would never see the end of
        // the pipe and it would not stop.
        close(stop_pipe[1]);
        run_store(orders, skus, products, latency, plan_pipe[1], stop_pipe[0]);
    }
    // Without this close, a child that died before sending its plan would leave the read below
    // blocked instead of returning 0.
    close(plan_pipe[1]);
    close(stop_pipe[0]);
    Plan plan;
    if (read(plan_pipe[0], &plan, sizeof plan) != static_cast<ssize_t>(sizeof plan)) {
        std::fprintf(stderr, "the simulated store did not start\n");
        return 1;
    }

    ClientRecord client;
    client.nome = "Loja Bench";
    client.platform = "vtex";
    // run_store leaves the account, key and token at their defaults, so default options give the
    // credentials the store was built with.
    const sim::VtexStoreOptions defaults;
    client.credentials = {
        {"account", defaults.account}, {"key", defaults.app_key}, {"token", defaults.app_token}};
    const std::string base = "http://127.0.0.1:" + std::to_string(plan.port);
    connectors::VtexConnector conn(
        connectors::credentials_from<connectors::VtexCredentials>(client), 30, base);
    const vtex::VtexAccess access{defaults.account, defaults.app_key, defaults.app_token, base};

    struct Phase {
        const char *name;
        double measured = 0;
        long rounds = 0;
    };
    std::vector<Phase> phases;
    std::size_t n_orders = 0, n_details = 0, n_emails = 0, n_stock = 0;
    std::exception_ptr failure;
    double loop_cpu = 0;

    asio::io_context io;
    // The phases run strictly in sequence, since each needs the ids of an earlier one or shares
    // the timer. The lambda must stay a named variable: the coroutine reaches its captures through
    // this object for as long as it runs.
    auto job = [&]() -> asio::awaitable<void> {
        ProgressCallback cb = _noop_cb;
        auto t = std::chrono::steady_clock::now();
        auto list = co_await conn.fetch_orders(PERIOD_FROM, PERIOD_TO, cb);
        phases.push_back({"pedidos", seconds_since(t), plan.order_rounds});
        n_orders = list.size();

        std::vector<std::string> ids;
        ids.reserve(list.size());
        for (const auto &o : list)
            ids.push_back(o.order_id);
        // The clock restarts here, so copying the ids is in the total but in no phase.
        t = std::chrono::steady_clock::now();
        auto details = co_await conn.fetch_order_details(std::move(ids), cb);
        // Details go 25 at a time and variations 20: 20,000 orders alone need 800 rounds, or 16 s
        // at 20 ms.
        phases.push_back({"detalhes + variacoes", seconds_since(t),
                          ceil_div(plan.details, 25) + ceil_div(plan.products, 20)});
        n_details = details.size();

        auto legacy_orders = connectors::orders_to_legacy(list);
        auto legacy = connectors::details_to_legacy(details);
        std::vector<std::string> users;
        users.reserve(legacy.size());
        for (const auto &[id, d] : legacy)
            users.push_back(d.user_id);
        t = std::chrono::steady_clock::now();
        auto emails =
            co_await vtex::vtex_master_data_emails(access, std::move(users), cb, 0.6, 0.63);
        vtex::apply_real_emails(legacy, emails);
        // The clock is read after the addresses are applied, so that step counts in the phase; the
        // conversions to legacy form above do not.
        phases.push_back({"e-mails", seconds_since(t), ceil_div(plan.users, 20)});
        n_emails = emails.size();

        t = std::chrono::steady_clock::now();
        auto stock = co_await conn.fetch_stock(cb);
        auto legacy_stock = connectors::stock_to_legacy(stock);
        phases.push_back({"estoque", seconds_since(t),
                          1 + catalogue_rounds(plan.catalogue) + ceil_div(plan.rows, 20) +
                              ceil_div(plan.extra, 20)});
        n_stock = legacy_stock.size();
        // Read inside the coroutine because io.run executes it on the main thread; the figure also
        // holds what that thread did before the loop.
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        loop_cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const auto t0 = std::chrono::steady_clock::now();
    // The handler receives a null pointer on success. A failure is kept for later so that the
    // child is still stopped and reaped first.
    asio::co_spawn(io, job(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    const double total = seconds_since(t0);

    // Closing the pipe is what ends the child, so it must precede waitpid, which would otherwise
    // wait forever.
    close(stop_pipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "extraction failed: %s\n", e.what());
        }
        return 1;
    }

    if (products > 0)
        std::printf("VTEX extraction: %d orders, %ld products in the store, latency %.0f ms\n",
                    orders, plan.catalogue, latency * 1000);
    else
        std::printf("VTEX extraction: %d orders, %d SKUs in the store, latency %.0f ms\n", orders,
                    skus, latency * 1000);
    std::printf("read: %zu orders, %zu details, %zu real e-mails, %zu stock rows\n\n", n_orders,
                n_details, n_emails, n_stock);
    std::printf("%-22s %10s %8s %10s %7s\n", "phase", "measured", "rounds", "ideal", "ratio");
    double ideal_total = 0;
    for (const auto &p : phases) {
        const double ideal = static_cast<double>(p.rounds) * latency;
        ideal_total += ideal;
        std::printf("%-22s %9.2fs %8ld %9.2fs %7.3f\n", p.name, p.measured, p.rounds, ideal,
                    p.measured / ideal);
    }
    std::printf("%-22s %9.2fs %8s %9.2fs %7.3f\n\n", "total", total, "", ideal_total,
                total / ideal_total);
    std::printf(
        "ideal = rounds x latency. Rounds: orders %ld (page 1 of each of the windows the "
        "split rule makes, then their other pages in groups of 10; %ld list requests); "
        "details ceil(%ld/25) + variations ceil(%ld products/20); e-mails ceil(%ld users/20); "
        "stock 1 count + catalogue batches of %ld products (ranges of 50 in 20s up to 2,550; "
        "then the id listing and the search by id) + ceil(%ld rows/20) "
        "+ ceil(%ld kit components/20) inventory reads\n",
        plan.order_rounds, plan.order_requests, plan.details, plan.products, plan.users,
        plan.catalogue, plan.rows, plan.extra);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    // Linux gives ru_maxrss in kilobytes, hence the division by 1024 for MB.
    std::printf("client CPU: %.2fs process (%.2fs on the loop thread); peak RSS %.1f MB\n",
                cpu_seconds(RUSAGE_SELF), loop_cpu, static_cast<double>(self.ru_maxrss) / 1024.0);
    std::printf("simulated store (child process) CPU: %.2fs\n", cpu_seconds(RUSAGE_CHILDREN));
    return 0;
}
