// The batch over simulated stores of all four platforms: every client's results are what its
// single report returns, a failing client ends alone, clients of one host never read at once,
// and a stop ends every client.

#include "common/clock.h"
#include "common/tests/support.h"
#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/vtex_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/lote.h"
#include "jobs/order_reports.h"
#include "net/time.h"
#include "vtex/host.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace morvelta;
using namespace morvelta::jobs;

namespace {

ClientRecord cliente(std::int64_t id, std::string nome, std::string platform,
                     std::vector<std::pair<std::string, std::string>> cred) {
    ClientRecord c;
    c.id = id;
    c.nome = std::move(nome);
    c.platform = std::move(platform);
    c.credentials = std::move(cred);
    return c;
}

/// The four simulated stores, with orders in March 2024.
struct Lojas {
    // The options are filled in a lambda called on the spot, since the simulator takes them at
    // construction. The period matches the one extracao() asks for, so the batch finds orders to
    // read.
    fakes::VtexSimulator vtex{[] {
        fakes::VtexStoreOptions o;
        o.account = "lojalote";
        o.orders = 30;
        o.skus = 10;
        o.period_from = "2024-03-01";
        o.period_to = "2024-03-31";
        return o;
    }()};
    fakes::ShopifySimulator shopify;
    fakes::WooCommerceSimulator woo;
    fakes::MagentoSimulator magento;

    // The VTEX credentials hold an account and keys but no address, so the account is mapped to
    // the simulator's URL here, before a test runs a job. The {account} placeholder is passed on
    // literally. The other three stores are reached through the domain or URL in their own
    // records.
    Lojas() {
        vtex.start();
        shopify.start();
        woo.start();
        magento.start();
        vtex::register_account_base_url("lojalote", vtex.base_url() + "/{account}");
    }

    ClientRecord c_vtex(std::int64_t id = 1) const {
        const auto &o = vtex.options();
        return cliente(id, "Loja VTEX", "vtex",
                       {{"account", o.account}, {"key", o.app_key}, {"token", o.app_token}});
    }
    ClientRecord c_shopify(std::int64_t id = 2, std::string token = "shpat_simulado") {
        return cliente(id, "Loja Shopify", "shopify",
                       {{"shop_domain", shopify.shop_domain()}, {"access_token", token}});
    }
    ClientRecord c_woo(std::int64_t id = 3) {
        return cliente(id, "Loja Woo", "woocommerce",
                       {{"site_url", woo.site_url()},
                        {"consumer_key", "ck_simulado"},
                        {"consumer_secret", "cs_simulado"}});
    }
    ClientRecord c_magento(std::int64_t id = 4) {
        return cliente(id, "Loja Magento", "magento",
                       {{"base_url", magento.base_url()}, {"access_token", "mag_simulado"}});
    }
};

/// A batch run through the job pattern on a registry of its own, on this thread.
struct Lote {
    // Must stay above id, whose initializer calls create() on it: members are initialized in the
    // order they are declared.
    JobRegistry registry;
    std::string id = registry.create();
    std::shared_ptr<ProgressoLote> progresso;

    explicit Lote(const std::vector<ClientRecord> &clients)
        : progresso(std::make_shared<ProgressoLote>(clients)) {}

    // Blocks until the job has ended, which is why the lambda may capture p and limite by
    // reference and why the record fetched afterwards holds the final status. A test that has to
    // act during the run needs a second thread.
    JobRecord run(const PedidoLote &p, std::size_t limite = LOTE_AO_MESMO_TEMPO) {
        run_job(
            id, [&](JobContext &job) { return run_lote(job, *progresso, p, limite); }, registry);
        return *registry.get(id);
    }
};

PedidoLote extracao() {
    PedidoLote p;
    p.tipo = "extract";
    p.df = "2024-03-01";
    p.dt = "2024-03-31";
    return p;
}

// Keeps the orders' sequence, so comparing two of these lists checks order and duplicates as well
// as which ids are present.
std::vector<std::string> order_ids(const std::vector<LegacyOrder> &orders) {
    std::vector<std::string> out;
    for (const auto &o : orders)
        out.push_back(o.orderId);
    return out;
}

/// The single extraction of `client`, run as its own job runs it.
std::shared_ptr<const ExtractionResults> sozinho(const ClientRecord &client, const PedidoLote &p) {
    // The loop gets the job sleeper before the extraction starts, so that its waits use the one
    // the fixture has set and don't take real time.
    asio::io_context loop;
    install_job_sleeper(loop);
    const std::string id = "sozinho";
    const ProgressCallback cb = [](std::optional<std::string>, std::optional<double>) {};
    JobContext job{id, loop, cb};
    return run_extraction(job, client, p.df, p.dt, p.stock);
}

/// Waits pass at once and move the program's clock on by their length. Shared by the loops of
/// every client of a batch, so, unlike net::FakeSleeper, it keeps no record.
class Instantaneo : public net::Sleeper {
  public:
    explicit Instantaneo(std::shared_ptr<FakeClock> clock) : m_clock(std::move(clock)) {}
    // A wait of 30 seconds sets the clock 30 seconds ahead and costs no real time. The post to the
    // current executor still suspends the coroutine, so other work queued on the same loop gets
    // its turn between two attempts of a retry loop.
    asio::awaitable<void> sleep(net::Seconds d) override {
        m_clock->advance(d);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }

  private:
    std::shared_ptr<FakeClock> m_clock;
};

class LoteJobs : public ::testing::Test {
  protected:
    // The sleeper advances the same clock that m_scoped puts in place, so code that waits and then
    // reads the time sees the wait as elapsed.
    void SetUp() override { set_job_sleeper(std::make_shared<Instantaneo>(m_clock)); }
    // Set outside the fixture object, the sleeper would otherwise outlive this test together with
    // its clock.
    void TearDown() override { set_job_sleeper(nullptr); }
    std::shared_ptr<FakeClock> m_clock =
        std::make_shared<FakeClock>(std::chrono::system_clock::now());
    ScopedClock m_scoped{m_clock};
};

} // namespace

// The position of each client matters: entries 0 to 3 are expected to succeed, 4 and 5 to fail,
// and the checks address them by index.
TEST_F(LoteJobs, MixedPlatformsWithFailuresGiveEachClientItsSingleReport) {
    Lojas lojas;
    std::vector<ClientRecord> clients{
        lojas.c_vtex(), lojas.c_shopify(), lojas.c_woo(), lojas.c_magento(),
        // bad credentials, and a host nobody listens on
        lojas.c_shopify(5, "shpat_errado"),
        cliente(6, "Loja Fora do Ar", "magento",
                {{"base_url", "http://127.0.0.1:1"}, {"access_token", "x"}})};
    clients[4].nome = "Loja Senha Errada";
    Lote lote(clients);
    const JobRecord rec = lote.run(extracao());
    // Two failed clients out of six leave the job itself done; it takes a batch without one
    // success to end in error, as EveryClientFailingEndsTheJobInError checks.
    ASSERT_EQ(rec.status, STATUS_DONE) << rec.msg;

    auto r = std::dynamic_pointer_cast<const LoteResults>(rec.results);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->clientes.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) {
        const ClienteLote &c = r->clientes[i];
        ASSERT_EQ(c.status, STATUS_DONE) << c.client.nome << ": " << c.msg;
        EXPECT_EQ(c.msg, "Concluido!");
        EXPECT_EQ(c.progress, 1.0);
        auto got = std::dynamic_pointer_cast<const ExtractionResults>(c.results);
        ASSERT_TRUE(got) << c.client.nome;
        // The reference run reads the same simulators after the batch has ended. Order ids are
        // compared one by one, details and stock by count alone.
        auto alone = sozinho(c.client, extracao());
        EXPECT_FALSE(got->orders.empty()) << c.client.nome;
        EXPECT_EQ(order_ids(got->orders), order_ids(alone->orders)) << c.client.nome;
        EXPECT_EQ(got->details.size(), alone->details.size()) << c.client.nome;
        EXPECT_EQ(got->stock.size(), alone->stock.size()) << c.client.nome;
        EXPECT_EQ(got->cobertura.lidos, alone->cobertura.lidos) << c.client.nome;
        EXPECT_EQ(got->client.id, c.client.id);
    }
    EXPECT_EQ(r->clientes[4].status, STATUS_ERROR);
    EXPECT_NE(r->clientes[4].msg.find("401"), std::string::npos) << r->clientes[4].msg;
    // a store nobody answers for is given up, with the retry loop's last words
    EXPECT_EQ(r->clientes[5].status, STATUS_ERROR);
    EXPECT_NE(r->clientes[5].msg.find("Sem resposta da loja"), std::string::npos)
        << r->clientes[5].msg;
    EXPECT_NE(r->clientes[5].msg.find("Timeout/erro de rede"), std::string::npos);
    EXPECT_FALSE(r->clientes[4].results);

    // The live rows say the same once it is over.
    Json live;
    lote.progresso->add_live_keys(live);
    ASSERT_EQ(live["clientes"].size(), 6u);
    EXPECT_EQ(live["clientes"][0]["id"], 1);
    EXPECT_EQ(live["clientes"][0]["nome"], "Loja VTEX");
    EXPECT_EQ(live["clientes"][0]["status"], "done");
    EXPECT_EQ(live["clientes"][4]["status"], "error");
    EXPECT_EQ(rec.msg, "Concluido!");
}

TEST_F(LoteJobs, EveryKindRunsItsOwnRunner) {
    Lojas lojas;
    const std::vector<ClientRecord> clients{lojas.c_shopify(), lojas.c_woo()};
    PedidoLote monitor = extracao();
    monitor.tipo = "monitor";
    monitor.eans = {"nenhum-ean"};
    PedidoLote products = extracao();
    products.tipo = "products-by-user";
    // Built from scratch, not from extracao(), because a comparison takes two periods, dfa to dta
    // and dfb to dtb, in place of df and dt.
    PedidoLote compare;
    compare.tipo = "compare";
    compare.dfa = "2024-03-01";
    compare.dta = "2024-03-15";
    compare.dfb = "2024-03-16";
    compare.dtb = "2024-03-31";
    for (const PedidoLote &p : {monitor, products, compare}) {
        Lote lote(clients);
        const JobRecord rec = lote.run(p);
        ASSERT_EQ(rec.status, STATUS_DONE) << p.tipo << ": " << rec.msg;
        auto r = std::dynamic_pointer_cast<const LoteResults>(rec.results);
        for (const ClienteLote &c : r->clientes) {
            ASSERT_EQ(c.status, STATUS_DONE) << p.tipo << " " << c.client.nome << ": " << c.msg;
            const JobResults *res = c.results.get();
            if (p.tipo == "monitor") {
                EXPECT_TRUE(dynamic_cast<const MonitorProductResults *>(res));
            }
            if (p.tipo == "products-by-user") {
                EXPECT_TRUE(dynamic_cast<const ProductsByUserResults *>(res));
            }
            if (p.tipo == "compare") {
                auto cmp = dynamic_cast<const ComparisonResults *>(res);
                ASSERT_TRUE(cmp);
                // Both ends of the second period count: 16 to 31 March is 31 - 16 + 1 = 16 days.
                EXPECT_EQ(cmp->serie_b.size(), 16u);
            }
        }
    }
}

TEST_F(LoteJobs, EveryClientFailingEndsTheJobInError) {
    Lojas lojas;
    Lote lote({lojas.c_shopify(1, "errado"), lojas.c_shopify(2, "errado tambem")});
    const JobRecord rec = lote.run(extracao());
    EXPECT_EQ(rec.status, STATUS_ERROR);
    EXPECT_NE(rec.msg.find("Nenhum cliente"), std::string::npos) << rec.msg;
    for (const ClienteLote &c : lote.progresso->clientes())
        EXPECT_EQ(c.status, STATUS_ERROR);
}

TEST_F(LoteJobs, ClientsOfOneHostNeverReadAtOnce) {
    Lojas lojas;
    // Delays the answers a little so that requests sent side by side overlap at the server and
    // show up in max_concurrent().
    lojas.shopify.server().set_latency(0.005);
    // One client alone: the most requests it keeps in flight against the store.
    {
        Lote um({lojas.c_shopify(1)});
        ASSERT_EQ(um.run(extracao()).status, STATUS_DONE);
    }
    const int sozinho = lojas.shopify.server().max_concurrent();
    // Without the reset the peak of the first run would still stand and mix into the second
    // measurement.
    lojas.shopify.server().reset_max_concurrent();
    // Three clients of that store in one batch with room for all three at once.
    Lote tres({lojas.c_shopify(1), lojas.c_shopify(2), lojas.c_shopify(3)});
    // The limit of 4 exceeds the 3 clients, so it can't be what keeps them apart. If one client
    // peaks at 4 requests, two reading together could reach 8 and break the bound below.
    ASSERT_EQ(tres.run(extracao(), 4).status, STATUS_DONE);
    EXPECT_LE(lojas.shopify.server().max_concurrent(), sozinho);
    EXPECT_GT(lojas.shopify.server().request_count(), 0);
}

TEST_F(LoteJobs, StopEndsEveryClientAndTheJob) {
    Lojas lojas;
    // Every answer waits, so the clients are mid-read when the stop comes.
    for (auto *s : {&lojas.shopify.server(), &lojas.woo.server(), &lojas.magento.server()})
        s->set_latency(0.2);
    lojas.vtex.set_latency(0.2);
    Lote lote({lojas.c_vtex(), lojas.c_shopify(), lojas.c_woo(), lojas.c_magento(),
               lojas.c_shopify(5), lojas.c_woo(6)});

    std::atomic<bool> parou{false};
    std::thread stopper([&] {
        // stop once two clients are reading (or, should it never come to that, once the job
        // is over, which the assertions below then report)
        for (;;) {
            int lendo = 0;
            for (const ClienteLote &c : lote.progresso->clientes())
                if (c.status == STATUS_RUNNING)
                    ++lendo;
            if (lendo >= 2)
                break;
            // The thread starts before run(), so this test relies on the job counting as running
            // from create() on; otherwise the loop could leave early with parou still false.
            if (lote.registry.get(lote.id)->status != STATUS_RUNNING)
                return;
            std::this_thread::yield();
        }
        lote.registry.request_cancel(lote.id);
        parou = true;
    });
    const JobRecord rec = lote.run(extracao());
    // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying
    // a joinable std::thread terminates the program.
    stopper.join();
    ASSERT_TRUE(parou);
    EXPECT_EQ(rec.status, STATUS_CANCELLED);
    EXPECT_EQ(rec.msg, "Cancelado pelo usuario");
    EXPECT_EQ(rec.progress, 0.0);
    std::size_t cancelados = 0;
    for (const ClienteLote &c : lote.progresso->clientes()) {
        EXPECT_NE(c.status, STATUS_RUNNING) << c.client.nome;
        // Clients that never got their turn must be closed too, not left waiting.
        EXPECT_NE(c.status, STATUS_WAITING) << c.client.nome;
        cancelados += c.status == STATUS_CANCELLED;
    }
    // Two were seen running before the stop was requested; the others aren't pinned to one final
    // status here.
    EXPECT_GE(cancelados, 2u);
}
