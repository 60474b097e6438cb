// One batch over many simulated stores at a fixed latency, measured against what the batch's
// limit allows: each client alone first (its single extraction), then all of them in one
// batch. With `limit` clients at once, the batch should take about the longest single client
// times clients / limit; the bound allows 30% over that.
//
//   bench_lote [clients=20] [orders=2000] [latency_ms=20] [limit=4]
//
// The stores are spread over the four platforms (VTEX, Shopify, WooCommerce, Magento), each on
// a port of its own, so no two clients share a host.

#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/vtex_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/lote.h"
#include "jobs/order_reports.h"
#include "vtex/host.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace morvelta;
namespace sim = morvelta::fakes;
using Clock = std::chrono::steady_clock;

namespace {

// Starts one simulated store per client, times run_extraction on each in turn, then times run_lote
// over the same records and turns the comparison into the exit code. nova_loja creates a store
// together with the ClientRecord that reaches it, and Lojas owns the stores, so it has to outlive
// both timed passes. The single runs come first because their longest time and their order total
// are what the batch is judged against. Both passes read the same two dates, without stock.
constexpr const char *DIA_1 = "2024-03-01";
constexpr const char *DIA_N = "2024-03-31";

/// The stores, kept alive while the benchmark runs.
struct Lojas {
    // The stores are held by pointer, so a vector that grows moves the pointers and leaves each
    // running simulator where it is.
    std::vector<std::unique_ptr<sim::VtexSimulator>> vtex;
    std::vector<std::unique_ptr<sim::ShopifySimulator>> shopify;
    std::vector<std::unique_ptr<sim::WooCommerceSimulator>> woo;
    std::vector<std::unique_ptr<sim::MagentoSimulator>> magento;
};

ClientRecord cliente(std::int64_t id, std::string platform,
                     std::vector<std::pair<std::string, std::string>> cred) {
    ClientRecord c;
    c.id = id;
    c.nome = "Loja " + std::to_string(id);
    c.platform = std::move(platform);
    c.credentials = std::move(cred);
    return c;
}

// Starts store `i` and returns the record that reaches it. The platform follows i % 4, so 0 to 3
// give vtex, shopify, woocommerce and magento, and 4 is vtex again. Ids count from 1 and seeds
// from 100: i = 5 is a Shopify store with id 6 and seed 105.
ClientRecord nova_loja(Lojas &l, int i, int orders, double latency) {
    const auto id = static_cast<std::int64_t>(i + 1);
    const auto seed = static_cast<unsigned>(100 + i);
    switch (i % 4) {
    case 0: {
        sim::VtexStoreOptions o;
        o.seed = seed;
        o.account = "lojabench" + std::to_string(i);
        o.orders = orders;
        o.skus = 50;
        o.period_from = DIA_1;
        o.period_to = DIA_N;
        o.record_requests = false;
        auto s = std::make_unique<sim::VtexSimulator>(o);
        s->start();
        s->set_latency(latency);
        // The VTEX record carries an account name and no address, so the account is tied to this
        // simulator's URL here, before an extraction runs. The name contains `i`, which gives each
        // VTEX store an entry of its own.
        vtex::register_account_base_url(o.account, s->base_url() + "/{account}");
        l.vtex.push_back(std::move(s));
        return cliente(id, "vtex",
                       {{"account", o.account}, {"key", o.app_key}, {"token", o.app_token}});
    }
    case 1: {
        sim::ShopifySimulatorOptions o;
        o.seed = seed;
        o.order_count = orders;
        auto s = std::make_unique<sim::ShopifySimulator>(o);
        s->start();
        s->server().set_latency(latency);
        s->server().set_recording(false);
        // The record is built before the store moves into `l`, because `s` is null after the move.
        auto c = cliente(id, "shopify",
                         {{"shop_domain", s->shop_domain()}, {"access_token", o.access_token}});
        l.shopify.push_back(std::move(s));
        return c;
    }
    case 2: {
        sim::WooCommerceSimulatorOptions o;
        o.seed = seed;
        o.order_count = orders;
        auto s = std::make_unique<sim::WooCommerceSimulator>(o);
        s->start();
        s->server().set_latency(latency);
        s->server().set_recording(false);
        auto c = cliente(id, "woocommerce",
                         {{"site_url", s->site_url()},
                          {"consumer_key", o.consumer_key},
                          {"consumer_secret", o.consumer_secret}});
        l.woo.push_back(std::move(s));
        return c;
    }
    default: {
        sim::MagentoSimulatorOptions o;
        o.seed = seed;
        o.order_count = orders;
        auto s = std::make_unique<sim::MagentoSimulator>(o);
        s->start();
        s->server().set_latency(latency);
        s->server().set_recording(false);
        auto c =
            cliente(id, "magento", {{"base_url", s->base_url()}, {"access_token", o.access_token}});
        l.magento.push_back(std::move(s));
        return c;
    }
    }
}

jobs::PedidoLote pedido() {
    jobs::PedidoLote p;
    p.tipo = "extract";
    p.df = DIA_1;
    p.dt = DIA_N;
    // Must match the false passed to run_extraction in the single runs, or the two passes would
    // not do the same work.
    p.stock = false;
    return p;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is not a number, so a mistyped client or order count ends in the
    // usage message below.
    const int clients = argc > 1 ? std::atoi(argv[1]) : 20;
    const int orders = argc > 2 ? std::atoi(argv[2]) : 2000;
    // Given in milliseconds and kept in seconds: 20 becomes 0.02, and is multiplied back by 1000
    // only for printing.
    const double latency = (argc > 3 ? std::atof(argv[3]) : 20.0) / 1000.0;
    const std::size_t limit = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 4;
    if (clients < 1 || orders < 1 || limit < 1) {
        std::fprintf(stderr, "uso: bench_lote [clients] [orders] [latency_ms] [limit]\n");
        return 2;
    }

    Lojas lojas;
    std::vector<ClientRecord> todos;
    for (int i = 0; i < clients; ++i)
        todos.push_back(nova_loja(lojas, i, orders, latency));

    // Each client alone, as its single report's job reads it.
    double longest = 0;
    std::size_t lidos = 0;
    const ProgressCallback nada = [](std::optional<std::string>, std::optional<double>) {};
    for (const ClientRecord &c : todos) {
        // Every client gets a fresh loop and job context, made before the clock starts, so the
        // time covers the extraction alone.
        asio::io_context loop;
        const std::string id = "sozinho";
        jobs::JobContext job{id, loop, nada};
        const auto t0 = Clock::now();
        auto r = jobs::run_extraction(job, c, DIA_1, DIA_N, false);
        const double t = seconds_since(t0);
        longest = std::max(longest, t);
        lidos += r->orders.size();
        std::printf("  %-12s %-12s %6zu pedidos  %6.2f s\n", c.nome.c_str(), c.platform->c_str(),
                    r->orders.size(), t);
    }

    // All of them in one batch.
    jobs::JobRegistry registry;
    const std::string id = registry.create();
    jobs::ProgressoLote progresso(todos);
    const auto t0 = Clock::now();
    jobs::run_job(
        id, [&](jobs::JobContext &job) { return jobs::run_lote(job, progresso, pedido(), limit); },
        registry);
    const double batch = seconds_since(t0);
    const auto rec = registry.get(id);
    std::size_t feitos = 0, lidos_lote = 0;
    for (const auto &c : progresso.clientes()) {
        feitos += c.status == jobs::STATUS_DONE;
        // The cast gives null when a client has no results or results of another type. Such a
        // client adds no orders, so the total falls short of `lidos` and the run fails.
        if (auto r = std::dynamic_pointer_cast<const jobs::ExtractionResults>(c.results))
            lidos_lote += r->orders.size();
    }

    // With a longest single run of 2 s, 20 clients and a limit of 4, the bound is 1.3 x 2 x 20 / 4
    // = 13 s.
    const double bound = 1.3 * longest * static_cast<double>(clients) / static_cast<double>(limit);
    std::printf("\nlote: %d clientes x %d pedidos, latencia %.0f ms, %zu de cada vez\n", clients,
                orders, latency * 1000, limit);
    std::printf("  status %s, %zu de %d clientes concluidos, %zu pedidos (sozinhos: %zu)\n",
                rec ? rec->status.c_str() : "?", feitos, clients, lidos_lote, lidos);
    std::printf("  cliente mais longo sozinho: %.2f s\n", longest);
    std::printf("  lote: %.2f s; limite 1.3 x %.2f s x %d / %zu = %.2f s\n", batch, longest,
                clients, limit, bound);
    std::printf("  razao lote / limite: %.2f (%s)\n", batch / bound,
                batch <= bound ? "dentro" : "ACIMA");
    // The conjunction binds tighter than the conditional: 0 needs a finished record, the same
    // order total as the single runs and a time within the bound. `feitos` is printed but does not
    // count here. Bad arguments return 2, which tells them apart from a failed measurement.
    return rec && rec->status == jobs::STATUS_DONE && lidos_lote == lidos && batch <= bound ? 0 : 1;
}
