// The order report jobs end to end: the start routes over real HTTP, the runners reading the
// simulated VTEX store on loopback, the status answers and the downloads.

#include "common/errors.h"
#include "common/tests/support.h"
#include "fakes/vtex_simulator.h"
#include "jobs/job_runner.h"
#include "net/time.h"
#include "server/downloads.h"
#include "store/clients.h"
#include "test_support.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <regex>
#include <set>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

// Has spaces and accents on purpose, so each download goes through both forms of the file name in
// the header.
const std::string CLIENTE = "Loja Çafé São";
const std::string N = "Loja_Çafé_São";
const std::string N_ASCII = "Loja_Cafe_Sao";
// The UTF-8 bytes of the accented letters, percent-encoded: Ç is C3 87, é is C3 A9 and ã is C3 A3.
// Spaces have already become underscores.
const std::string N_PCT = "Loja_%C3%87af%C3%A9_S%C3%A3o";

// Sorted, so that comparing with a list in alphabetical order does not depend on how the JSON
// object orders its keys. The value has to be an object, since array elements have no key.
std::vector<std::string> keys_of(const Json &j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it)
        k.push_back(it.key());
    std::sort(k.begin(), k.end());
    return k;
}

using Keys = std::vector<std::string>;

/// The sleeper of the jobs' loops in a test that stops a job during a wait: each step of a
/// wait returns at once, except that the steps past `allow`'s count hold the job's thread
/// until the test allows more. The test thus knows exactly how far the wait has gone.
class GatedSleeper : public net::Sleeper {
  public:
    // The length asked for is ignored; only the number of steps matters. After allow(2), steps 1
    // and 2 pass and step 3 blocks the thread, since 3 is more than 2.
    asio::awaitable<void> sleep(net::Seconds) override {
        {
            // The lock is limited to this block so that it is released before the coroutine
            // suspends; otherwise the test could be shut out of allow() and steps().
            std::unique_lock lock(m_mutex);
            // Counted before the wait, so wait_for_steps(3) returns while the third step is still
            // being held.
            ++m_steps;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_steps <= m_allowed; });
        }
        // Lets the loop's other work run, as a timer would.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    /// From now on `n` steps in all may pass.
    void allow(int n) {
        // A total and not an increment: allow(2) followed by allow(1000) lets 1000 steps pass, not
        // 1002.
        std::lock_guard lock(m_mutex);
        m_allowed = n;
        m_changed.notify_all();
    }
    /// Waits (at most 30 s) until `n` steps have begun; false when they did not.
    bool wait_for_steps(int n) {
        std::unique_lock lock(m_mutex);
        // The time limit turns a job that never reaches its wait into a failed check and not a
        // test that hangs.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_steps >= n; });
    }
    int steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

  private:
    std::mutex m_mutex;
    // Serves both directions, the test waiting for steps and the job waiting for permission, which
    // is why both sides notify all waiters.
    std::condition_variable m_changed;
    // Both counters are guarded by `m_mutex`. With `m_allowed` at 0, the very first step is held
    // until the test calls allow().
    int m_steps = 0;
    int m_allowed = 0;
};

/// Gives every job started while it lives `sleeper` as its loop's sleeper; at the end lets
/// every step pass, so that no job stays held after a failed check.
struct JobSleeper {
    // Has to be created before the job is started, since only jobs started from then on get the
    // sleeper.
    explicit JobSleeper(std::shared_ptr<GatedSleeper> sleeper) : m_sleeper(std::move(sleeper)) {
        jobs::set_job_sleeper(m_sleeper);
    }
    ~JobSleeper() {
        // The sleeper is withdrawn first, so that no new job picks it up, and only then is the
        // gate opened for the one that may be held.
        jobs::set_job_sleeper(nullptr);
        m_sleeper->allow(std::numeric_limits<int>::max());
    }
    // Not copyable: the end of a copy would withdraw the sleeper and open the gate while the
    // original is still in use.
    JobSleeper(const JobSleeper &) = delete;
    JobSleeper &operator=(const JobSleeper &) = delete;

  private:
    std::shared_ptr<GatedSleeper> m_sleeper;
};

// One VTEX store with 60 orders over five days serves the whole suite. Expected values are taken
// from the store itself through `truth`, so the tests do not depend on fixed totals.
class ReportRoutes : public VtexStoreTest {
  protected:
    static void SetUpTestSuite() {
        simulador::VtexStoreOptions opt;
        opt.seed = 7;
        opt.orders = 60;
        opt.skus = 12;
        opt.period_from = "2024-01-01";
        opt.period_to = "2024-01-05";
        start_store(opt);
    }

    // Each test gets the client registered anew, and the tests rely on it being the only one at
    // the start.
    void SetUp() override {
        VtexStoreTest::SetUp();
        add_store_client(CLIENTE, "");
    }

    /// A started job's id; the answer holds nothing else.
    std::string start(const std::string &path, const Json &body) {
        // The key check is skipped when no answer came, as there is no body to read.
        auto r = post_json(path, body);
        if (r) {
            EXPECT_EQ(keys_of(body_json(r)), Keys{"job_id"});
        }
        return job_id_of(r);
    }

    /// Orders of the store created in the UTC days [from, to].
    static std::vector<const simulador::VtexOrderTruth *> truth(const std::string &from,
                                                                const std::string &to) {
        // The last day is included up to its final millisecond: its start plus 86,400,000 minus 1.
        // With the same day for both ends that is 00:00:00.000 to 23:59:59.999. The pointers
        // belong to the simulated store and are valid only while it stands.
        return sim->store().orders_between(simulador::vtex_day_start_ms(from),
                                           simulador::vtex_day_start_ms(to) + 86'400'000 - 1);
    }

    // The full set of keys is compared, so a result key that is missing and one that should not be
    // there both fail.
    static void expect_done(const Json &j, const Keys &result_keys) {
        EXPECT_EQ(j["status"], "done") << j.value("msg", "");
        EXPECT_EQ(j["progress"], 1.0);
        EXPECT_EQ(j["msg"], "Concluido!");
        Keys want = {"msg", "progress", "status"};
        want.insert(want.end(), result_keys.begin(), result_keys.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys_of(j), want);
    }

    /// Downloads `target` as the bytes on the wire (the test client would decode the
    /// percent-encoded header) and checks the type, the attachment header and the sheets.
    void expect_xlsx(const std::string &target, const std::string &name, const std::string &ascii,
                     const Keys &sheets) {
        // An ASSERT here ends only this helper; the calling test goes on.
        RawAnswer r = raw_get(port, target);
        ASSERT_EQ(r.status, 200) << r.body;
        // The key is looked for right after a line break, so it cannot match in the middle of
        // another header's value. Case is ignored, as HTTP header names allow, and "(absent)"
        // tells a missing header from an empty one.
        auto header = [&](const std::string &key) {
            std::smatch m;
            std::regex re("\r\n" + key + ": ([^\r]*)", std::regex::icase);
            return std::regex_search(r.head, m, re) ? m[1].str() : std::string("(absent)");
        };
        EXPECT_EQ(header("Content-Type"),
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        // `ascii` is the plain fallback and `name` the percent-encoded UTF-8 form. The whole
        // header is compared, so their order and quoting count as well.
        EXPECT_EQ(header("Content-Disposition"),
                  "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + name);
        EXPECT_EQ(sheet_names(r.body), sheets);
    }
};

} // namespace

TEST_F(ReportRoutes, ExtractionWithAndWithoutStock) {
    const std::string id = start(
        "/api/extract", Json{{"client", CLIENTE}, {"df", "2024-01-01"}, {"dt", "2024-01-05"}});
    Json j = wait_finished(id);
    expect_done(j, {"cobertura", "orders", "stock"});
    EXPECT_EQ(j["orders"].size(), truth("2024-01-01", "2024-01-05").size());
    // the platform's own count equals what was read when nothing failed
    const auto n = static_cast<std::int64_t>(j["orders"].size());
    // Compared as a whole object: besides the two equal counts, each failure count must be 0 and
    // no other field may appear.
    EXPECT_EQ(j["cobertura"], (Json{{"total_plataforma", n},
                                    {"lidos", n},
                                    {"janelas_divididas", 0},
                                    {"falhas_detalhes", 0},
                                    {"falhas_emails", 0},
                                    {"falhas_estoque", 0}}));
    // The expected stock comes from the simulated store, and the check after this one makes sure
    // it is not an empty list matching another.
    EXPECT_EQ(j["stock"].size(), sim->store().expected_stock().size());
    EXPECT_GT(j["stock"].size(), 0u);
    EXPECT_EQ(j["orders"][0].size(), 7u); // the LegacyOrder keys

    expect_xlsx("/api/download/extract/" + id, N_PCT + "_VTEX_01Jan2024_a_05Jan2024.xlsx",
                N_ASCII + "_VTEX_01Jan2024_a_05Jan2024.xlsx",
                {"VTEX - Pedidos", "Pedidos Perdidos", "Fraudes e Suspeitas", "Estoque Completo"});
    // Downloads can be repeated.
    EXPECT_EQ(client->Get("/api/download/extract/" + id)->status, 200);

    // Forgets the requests of the first extraction, which did read the stock, so the checks below
    // see only those of the second.
    sim->server().clear_requests();
    const std::string no_stock = start(
        "/api/extract",
        Json{{"client", CLIENTE}, {"df", "2024-01-02"}, {"dt", "2024-01-02"}, {"stock", false}});
    j = wait_finished(no_stock);
    expect_done(j, {"cobertura", "orders", "stock"});
    // The key stays in the answer as an empty list when the stock was not asked for.
    EXPECT_EQ(j["stock"], Json::array());
    EXPECT_EQ(j["orders"].size(), truth("2024-01-02", "2024-01-02").size());
    // Not reading means not asking: neither the inventory nor the product search may have been
    // called.
    EXPECT_TRUE(sim->server().requests_matching(simulador::VTEX_INVENTORY_RE).empty());
    EXPECT_TRUE(sim->server().requests_matching(simulador::VTEX_SEARCH_RE).empty());
    // The workbook keeps the same four sheets even without stock data.
    expect_xlsx("/api/download/extract/" + no_stock, N_PCT + "_VTEX_02Jan2024_a_02Jan2024.xlsx",
                N_ASCII + "_VTEX_02Jan2024_a_02Jan2024.xlsx",
                {"VTEX - Pedidos", "Pedidos Perdidos", "Fraudes e Suspeitas", "Estoque Completo"});
}

TEST_F(ReportRoutes, PurchasesByCustomerGetRealEmails) {
    const std::string id =
        start("/api/products-by-user",
              Json{{"client", CLIENTE}, {"df", "2024-01-01"}, {"dt", "2024-01-05"}});
    Json j = wait_finished(id);
    expect_done(j, {"cobertura", "details", "orders"});
    const auto orders = truth("2024-01-01", "2024-01-05");
    ASSERT_EQ(j["orders"].size(), orders.size());
    ASSERT_EQ(j["details"].size(), orders.size());
    int replaced = 0;
    for (const auto *o : orders) {
        const Json &d = j["details"][o->orderId];
        // The address is looked up by the buyer's id. A buyer who is missing from the store's
        // list, or is there with an empty address, keeps the masked one the order came with.
        auto real = sim->store().real_emails().find(d["user_id"].get<std::string>());
        if (real != sim->store().real_emails().end() && !real->second.empty()) {
            EXPECT_EQ(d["email"], real->second) << o->orderId;
            // Counts only the orders where the real address differs from the masked one. At least
            // one is required below, otherwise the test could pass without any replacement.
            replaced += real->second != o->email_masked;
        } else {
            EXPECT_EQ(d["email"], o->email_masked) << o->orderId;
        }
    }
    EXPECT_GT(replaced, 0);
    EXPECT_FALSE(sim->server().requests_matching(simulador::VTEX_MASTER_DATA_RE).empty());

    expect_xlsx("/api/download/products/" + id,
                N_PCT + "_Produtos_Usuario_01Jan2024_a_05Jan2024.xlsx",
                N_ASCII + "_Produtos_Usuario_01Jan2024_a_05Jan2024.xlsx",
                {"Resumo por Usuario", "Produtos por Usuario", "Brindes e Recompra",
                 "Pedidos Perdidos", "Fraudes e Suspeitas"});
}

TEST_F(ReportRoutes, ProductSalesFiguresAgainstTheStore) {
    const auto orders = truth("2024-01-01", "2024-01-05");
    ASSERT_FALSE(orders.empty());
    ASSERT_FALSE(orders[0]->items.empty());
    // Taken from an order of the period, so at least one match is certain.
    const std::string sku = orders[0]->items[0].sku_id;

    // What the store holds for that SKU: matching lines, and the invoiced orders' value.
    std::int64_t lines = 0, cents = 0;
    // The ids of the orders holding the SKU, used below as the upper limit for the number of
    // buyers.
    std::set<std::string> with_match;
    for (const auto *o : orders) {
        // Counts item lines and not units, and an order may have the same SKU on several lines.
        int n = 0;
        for (const auto &it : o->items)
            n += it.sku_id == sku;
        if (n == 0)
            continue;
        // An order with the SKU on two lines adds 2 to the lines but its total only once, and that
        // total is the value of the whole order, not of the matching lines.
        lines += n;
        with_match.insert(o->orderId);
        if (o->status == "invoiced")
            cents += o->totalValue;
    }

    // The SKU is sent with blanks around it and must still match. The other two are expected to
    // match nothing, so the figures should be those of the one SKU.
    const std::string id =
        start("/api/monitor-product", Json{{"client", CLIENTE},
                                           {"df", "2024-01-01"},
                                           {"dt", "2024-01-05"},
                                           {"skus", {"  " + sku + " ", "nao-existe", "outro"}},
                                           {"eans", nullptr}});
    Json j = wait_finished(id);
    expect_done(j,
                {"cobertura", "details", "orders", "rec_capt", "total_compras", "total_usuarios"});
    EXPECT_EQ(j["total_compras"], lines);
    EXPECT_DOUBLE_EQ(j["rec_capt"].get<double>(), static_cast<double>(cents) / 100.0);
    EXPECT_GE(j["total_usuarios"].get<std::int64_t>(), 1);
    // An order has one buyer, so there cannot be more buyers than orders with the SKU; somebody
    // who bought twice makes the number smaller.
    EXPECT_LE(j["total_usuarios"].get<std::size_t>(), with_match.size());

    // P comes from the SKUs as sent: the first two, blanks turned into "_".
    const std::string p = "__" + sku + "__nao-existe";
    // For a SKU of 123 the name has "__123__nao-existe": two blanks in front, one behind, and the
    // underscore that joins the second SKU. The third SKU is left out. This piece is cut at 30
    // characters, so the expectation holds for SKUs of up to 16.
    expect_xlsx("/api/download/monitor/" + id,
                N_PCT + "_Monitor_" + p + "_01Jan2024_a_05Jan2024.xlsx",
                N_ASCII + "_Monitor_" + p + "_01Jan2024_a_05Jan2024.xlsx",
                {"Compras do Produto", "Recompra do Produto"});
}

TEST_F(ReportRoutes, ComparisonOfTwoPeriods) {
    const std::string id = start("/api/compare", Json{{"client", CLIENTE},
                                                      {"dfa", "2024-01-01"},
                                                      {"dta", "2024-01-02"},
                                                      {"dfb", "2024-01-03"},
                                                      {"dtb", "2024-01-05"}});
    Json j = wait_finished(id);
    // Orders and coverage are not at the top level here; each period carries its own under "a" and
    // "b".
    expect_done(j, {"a", "b", "serie_a", "serie_b"});
    EXPECT_EQ(keys_of(j["a"]), (Keys{"cobertura", "orders", "utms"}));
    EXPECT_EQ(j["a"]["orders"].size(), truth("2024-01-01", "2024-01-02").size());
    // each period's coverage counts that period only
    for (const char *p : {"a", "b"}) {
        EXPECT_EQ(j[p]["cobertura"]["total_plataforma"], j[p]["orders"].size()) << p;
        EXPECT_EQ(j[p]["cobertura"]["lidos"], j[p]["orders"].size()) << p;
    }
    EXPECT_EQ(j["b"]["orders"].size(), truth("2024-01-03", "2024-01-05").size());
    // One entry for each order of the period.
    EXPECT_EQ(j["b"]["utms"].size(), j["b"]["orders"].size());

    // One point per day with both ends included: 1 to 2 January makes 2, and 3 to 5 January makes
    // 3.
    ASSERT_EQ(j["serie_a"].size(), 2u);
    ASSERT_EQ(j["serie_b"].size(), 3u);
    EXPECT_EQ(j["serie_b"][0]["data"], "2024-01-03");
    EXPECT_EQ(j["serie_b"][2]["data"], "2024-01-05");
    // Every order of B falls on one day of B's series; the invoiced ones make its revenue.
    std::int64_t pedidos = 0, cents = 0;
    double faturado = 0;
    for (const auto &d : j["serie_b"]) {
        pedidos += d["pedidos"].get<std::int64_t>();
        faturado += d["faturado"].get<double>();
    }
    // The same revenue worked out from the store's orders, in whole cents.
    for (const auto *o : truth("2024-01-03", "2024-01-05"))
        if (o->status == "invoiced")
            cents += o->totalValue;
    EXPECT_EQ(pedidos, static_cast<std::int64_t>(j["b"]["orders"].size()));
    // The daily values are added as floating-point numbers, so half a cent of difference is
    // accepted.
    EXPECT_NEAR(faturado, static_cast<double>(cents) / 100.0, 0.005);

    expect_xlsx("/api/download/compare/" + id, N_PCT + "_Comparativo.xlsx",
                N_ASCII + "_Comparativo.xlsx", {"Comparativo"});
}

// The test and the job take turns through the sleeper: two steps pass, the third holds the job
// while the test looks at it and asks for the stop, and then the gate opens. No real time has to
// go by and the number of steps is exact.
TEST_F(ReportRoutes, StopDuringABackOffWaitOfPeriodA) {
    // Every order page answers 429 asking for a minute; the job waits in one-second steps,
    // pinging its callback after each.
    auto sleeper = std::make_shared<GatedSleeper>();
    // In place before the job starts. If a check below ends the test early, its destructor lets
    // the held job go on.
    JobSleeper time(sleeper);
    // The count is far beyond what the test can use up, so no retry gets a good answer.
    sim->throttle(simulador::VTEX_ORDER_LIST_RE, 100000, "60");
    // Set before the start, because the gate begins closed and would hold the job at its first
    // step.
    sleeper->allow(2);
    const std::string id = start("/api/compare", Json{{"client", CLIENTE},
                                                      {"dfa", "2024-01-01"},
                                                      {"dta", "2024-01-02"},
                                                      {"dfb", "2024-01-03"},
                                                      {"dtb", "2024-01-05"}});
    // Two steps and their pings are over; the third step holds the job.
    ASSERT_TRUE(sleeper->wait_for_steps(3));
    Json j = status(id);
    const std::string waiting = j["msg"];
    // The pings of the wait leave the last "[A] " message in place.
    EXPECT_EQ(waiting.rfind("[A] Limite de requisicoes da VTEX", 0), 0u) << waiting;
    EXPECT_EQ(j["status"], "running");

    // A running job answers only its three keys, and nothing can be downloaded yet.
    EXPECT_EQ(keys_of(j), (Keys{"msg", "progress", "status"}));
    auto r = client->Get("/api/download/compare/" + id);
    // The same refusal as for an unknown job, although this one exists and is running.
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r), Json({{"error", "nao disponivel"}}));

    // The stop lands at the ping after the step under way: within a second of waiting.
    ASSERT_EQ(client->Post("/api/job/" + id + "/cancel")->status, 200);
    // Opened only after the stop was accepted. The other way round, the job could take further
    // steps before the stop arrives. The limit is well above 3 so that a step too many would be
    // counted and not held.
    sleeper->allow(1000);
    j = wait_finished(id);
    // The third step was already under way when the stop came; it ends, the job notices the stop
    // and no fourth one begins.
    EXPECT_EQ(sleeper->steps(), 3) << "no step after the stop";
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(j["msg"], "Cancelado pelo usuario");
    EXPECT_EQ(j["progress"], 0.0);
    EXPECT_EQ(keys_of(j), (Keys{"msg", "progress", "status"}));
    EXPECT_EQ(client->Get("/api/download/compare/" + id)->status, 404);
}

TEST_F(ReportRoutes, StartRefusalsInOrderAndNoJob) {
    struct Case {
        const char *path;
        Json body;
        std::string error;
    };
    // Starts from a valid client and period and puts the given fields over them, so a case states
    // only what is wrong with it. A field given as null stays in the body as null.
    auto with = [&](Json extra) {
        Json b{{"client", CLIENTE}, {"df", "2024-01-01"}, {"dt", "2024-01-05"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            b[it.key()] = it.value();
        return b;
    };
    // Each body expects the message of the first check it fails, and several break more than one
    // rule to fix the order. The product sales with a malformed first day complain about the date
    // when a SKU is given, but about the missing products when the lists are empty.
    const std::vector<Case> cases = {
        // The client is checked first, whatever else the body holds.
        {"/api/extract", Json{{"client", "Outra Loja"}, {"df", "2024-01-01"}},
         "Cliente nao encontrado"},
        {"/api/products-by-user", Json::object(), "Cliente nao encontrado"},
        {"/api/monitor-product", Json{{"client", "Outra"}, {"skus", Json::array()}},
         "Cliente nao encontrado"},
        {"/api/compare", Json{{"client", 12}}, "Cliente nao encontrado"},
        // Then the period.
        {"/api/extract", Json{{"client", CLIENTE}, {"dt", "2024-01-05"}},
         "Informe a data inicial (AAAA-MM-DD)"},
        {"/api/products-by-user", with({{"dt", ""}}), "Informe a data final (AAAA-MM-DD)"},
        {"/api/extract", with({{"dt", "2024-02-30"}}),
         "Data invalida na data final: use uma data real no formato AAAA-MM-DD"},
        {"/api/monitor-product", with({{"df", "01/01/2024"}, {"skus", {"1"}}}),
         "Data invalida na data inicial: use uma data real no formato AAAA-MM-DD"},
        {"/api/extract", with({{"df", 20240101}}),
         "Data invalida na data inicial: use uma data real no formato AAAA-MM-DD"},
        // Days outside the years 2000 to 2099 are refused like malformed ones.
        {"/api/extract", with({{"df", "1999-12-31"}}),
         "Data invalida na data inicial: use uma data real no formato AAAA-MM-DD"},
        {"/api/products-by-user", with({{"dt", "2100-01-01"}}),
         "Data invalida na data final: use uma data real no formato AAAA-MM-DD"},
        {"/api/compare", Json{{"client", CLIENTE}, {"dfa", "0001-01-01"}},
         "Data invalida na data inicial do periodo A: use uma data real no formato AAAA-MM-DD"},
        {"/api/compare",
         Json{{"client", CLIENTE},
              {"dfa", "2024-01-01"},
              {"dta", "2024-01-02"},
              {"dfb", "2024-01-03"}},
         "Informe a data final do periodo B (AAAA-MM-DD)"},
        {"/api/compare", Json{{"client", CLIENTE}, {"dfa", "2024-1-01"}},
         "Data invalida na data inicial do periodo A: use uma data real no formato AAAA-MM-DD"},
        // Then what each kind adds.
        {"/api/monitor-product", with({{"skus", Json::array()}}), "Informe ao menos um SKU ou EAN"},
        {"/api/monitor-product", with({{"skus", nullptr}, {"eans", Json::array()}}),
         "Informe ao menos um SKU ou EAN"},
        {"/api/monitor-product", with(Json::object()), "Informe ao menos um SKU ou EAN"},
        // The lists are the product sales' own refusal, checked before the period.
        {"/api/monitor-product", Json{{"client", CLIENTE}, {"skus", Json::array()}},
         "Informe ao menos um SKU ou EAN"},
        {"/api/monitor-product", with({{"df", "01/01/2024"}, {"eans", Json::array()}}),
         "Informe ao menos um SKU ou EAN"},
        {"/api/monitor-product", with({{"skus", "abc"}}),
         "A lista de SKUs deve ser uma lista de textos"},
        {"/api/monitor-product", with({{"eans", Json::array({Json::object()})}}),
         "A lista de EANs deve ser uma lista de textos"},
        {"/api/extract", with({{"stock", "sim"}}), "O campo stock deve ser true ou false"},
        {"/api/extract", with({{"ler_tudo", "sim"}}), "O campo ler_tudo deve ser true ou false"},
        {"/api/products-by-user", with({{"ler_tudo", 1}}),
         "O campo ler_tudo deve ser true ou false"},
        // A period whose first day is after its last reads nothing: refused before any job.
        {"/api/extract", with({{"df", "2024-01-06"}}),
         "A data inicial deve ser anterior ou igual a data final"},
        {"/api/products-by-user", with({{"df", "2024-02-01"}}),
         "A data inicial deve ser anterior ou igual a data final"},
        {"/api/monitor-product", with({{"df", "2025-01-01"}, {"skus", {"1"}}}),
         "A data inicial deve ser anterior ou igual a data final"},
        {"/api/compare",
         Json{{"client", CLIENTE},
              {"dfa", "2024-01-03"},
              {"dta", "2024-01-02"},
              {"dfb", "2024-01-01"},
              {"dtb", "2024-01-02"}},
         "A data inicial do periodo A deve ser anterior ou igual a data final"},
        {"/api/compare",
         Json{{"client", CLIENTE},
              {"dfa", "2024-01-01"},
              {"dta", "2024-01-02"},
              {"dfb", "2024-01-05"},
              {"dtb", "2024-01-04"}},
         "A data inicial do periodo B deve ser anterior ou igual a data final"},
        // An id that names no client, or is no id, is refused like an unknown name.
        {"/api/extract", with({{"client_id", 999999}}), "Cliente nao encontrado"},
        {"/api/extract", with({{"client_id", "1"}}), "Cliente nao encontrado"},
    };
    for (const Case &c : cases) {
        auto r = post_json(c.path, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.path << " " << c.body.dump();
        // The whole body is compared, so the refusal may hold nothing besides the error.
        EXPECT_EQ(body_json(r), Json({{"error", c.error}})) << c.path << " " << c.body.dump();
    }
    EXPECT_FALSE(jobs::JOBS.any_running()); // no record was left behind
}

// Names are not unique: `client_id` picks the client and wins over `client`.
// The client's kept order details through the routes: a repeated report reads only the order
// list, "ler_tudo" reads every detail once more, the size route counts them and the empty route
// drops them; both routes answer 404 for a client that does not exist.
TEST_F(ReportRoutes, KeptDetailsSizeEmptyAndReadEverything) {
    // The set-up has just registered this client, so it is the last in the list.
    const std::int64_t cid = store::load_clients().back().id;
    // The same path gives the size with GET and drops the kept details with DELETE.
    const std::string size = "/api/clients/" + std::to_string(cid) + "/pedidos-guardados";
    EXPECT_EQ(body_json(client->Get(size)), (Json{{"pedidos", 0}, {"bytes", 0}}));

    const Json body{
        {"client", CLIENTE}, {"df", "2024-01-01"}, {"dt", "2024-01-05"}, {"stock", false}};
    // Runs one extraction to its end and counts the order details the store was asked for. The
    // requests are cleared first and the job is waited for, so the count belongs to exactly one
    // run.
    auto details_read = [&](const Json &b) {
        sim->server().clear_requests();
        expect_done(wait_finished(start("/api/extract", b)), {"cobertura", "orders", "stock"});
        return sim->server().requests_matching(simulador::VTEX_ORDER_DETAIL_RE).size();
    };
    const std::size_t n = truth("2024-01-01", "2024-01-05").size();
    // The runs build on each other: the first reads all n details and keeps them, a repeat reads
    // 0, reading everything asks for n again, and the run after the delete is back to n.
    EXPECT_EQ(details_read(body), n);
    Json kept = body_json(client->Get(size));
    // The number kept equals the number read, one for each order.
    EXPECT_EQ(kept["pedidos"], n);
    EXPECT_GT(kept["bytes"].get<std::int64_t>(), 0);
    EXPECT_EQ(details_read(body), 0u);
    Json everything = body;
    everything["ler_tudo"] = true;
    // Details already kept do not spare any reading when everything is asked for.
    EXPECT_EQ(details_read(everything), n);
    everything["ler_tudo"] = nullptr; // null reads as absent
    EXPECT_EQ(details_read(everything), 0u);

    auto del = client->Delete(size);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 200);
    EXPECT_EQ(body_json(del), (Json{{"ok", true}}));
    EXPECT_EQ(body_json(client->Get(size)), (Json{{"pedidos", 0}, {"bytes", 0}}));
    // The store being asked for all details again shows that they were really dropped, not just
    // reported as zero.
    EXPECT_EQ(details_read(body), n);

    // The second id has 20 digits, more than a signed 64-bit number can hold (at most 19), so it
    // must be answered as an unknown client and not wrap round to some other id.
    for (const std::string &path : {std::string("/api/clients/999999/pedidos-guardados"),
                                    std::string("/api/clients/99999999999999999999/"
                                                "pedidos-guardados")}) {
        EXPECT_EQ(client->Get(path)->status, 404) << path;
        EXPECT_EQ(client->Delete(path)->status, 404) << path;
    }
}

TEST_F(ReportRoutes, ClientIdChoosesAmongClientsOfTheSameName) {
    const auto &o = sim->options();
    // Same name and account but another key. The key seen by the store therefore tells which of
    // the two clients a job used.
    Json twin{{"nome", CLIENTE},           {"platform", "vtex"}, {"account", o.account},
              {"key", "vtexappkey-outra"}, {"token", "outro"},   {"avisa_me", ""}};
    ASSERT_EQ(post_json("/api/clients", twin)->status, 200);
    Json list = body_json(client->Get("/api/clients"));
    ASSERT_EQ(list.size(), 2u);
    // The list is in order of registration: the client of the set-up comes first and the twin
    // second.
    const std::int64_t first = list[0]["id"], second = list[1]["id"];
    auto run_with = [&](const Json &who) {
        Json body{{"df", "2024-01-02"}, {"dt", "2024-01-02"}, {"stock", false}};
        // Adds the fields that choose the client to a body that is otherwise the same in each run.
        body.update(who);
        sim->server().clear_requests();
        Json j = wait_finished(start("/api/extract", body));
        // A set, so a job that mixed the keys of both clients would show two elements.
        std::set<std::string> keys;
        for (const auto &r : sim->server().requests())
            keys.insert(r.header("X-VTEX-API-AppKey"));
        return std::make_pair(j["status"].get<std::string>(), keys);
    };
    using Seen = std::pair<std::string, std::set<std::string>>;
    // With the name alone, the first client registered under it is used.
    EXPECT_EQ(run_with({{"client", CLIENTE}}), (Seen{"done", {o.app_key}}));
    // The id leads to the twin, whose key the store does not accept, so the job ends in error
    // after using only that key.
    EXPECT_EQ(run_with({{"client", CLIENTE}, {"client_id", second}}),
              (Seen{"error", {"vtexappkey-outra"}}));
    // The name matches no client, yet the job runs, because the id decides.
    EXPECT_EQ(run_with({{"client", "Outra Loja"}, {"client_id", first}}),
              (Seen{"done", {o.app_key}}));
}

TEST_F(ReportRoutes, DownloadRefusals) {
    const Keys routes = {"extract", "products", "monitor", "compare"};
    // A done job of another kind has nothing for this download.
    const std::string done =
        start("/api/products-by-user",
              Json{{"client", CLIENTE}, {"df", "2024-01-01"}, {"dt", "2024-01-01"}});
    ASSERT_EQ(wait_finished(done)["status"], "done");
    for (const auto &route : routes) {
        // An unknown id must be refused by all four routes. The finished job is added for the
        // three whose kind it is not; the products route would serve it.
        Keys ids = {"naoexiste"};
        if (route != "products")
            ids.push_back(done);
        for (const std::string &id : ids) {
            auto r = client->Get("/api/download/" + route + "/" + id);
            EXPECT_EQ(r->status, 404) << route << " " << id;
            EXPECT_EQ(body_json(r), Json({{"error", "nao disponivel"}})) << route;
        }
    }

    // With this variable set, the routes refuse every download. Even the unknown id gets 400 and
    // not 404, so this refusal comes before the job is looked up.
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", data_dir);
    for (const auto &route : routes) {
        for (const std::string &id : {std::string("naoexiste"), done}) {
            auto r = client->Get("/api/download/" + route + "/" + id);
            EXPECT_EQ(r->status, 400) << route;
            EXPECT_EQ(body_json(r),
                      Json({{"error", "nao_suportado"},
                            {"mensagem", "Download de planilha não é suportado no Android."}}));
        }
    }
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests. The checks above use EXPECT, which lets the test reach this line even when one fails.
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");
    // The same job can be downloaded again, so the refusals did not use up its results.
    EXPECT_EQ(client->Get("/api/download/products/" + done)->status, 200);
}

TEST(DownloadNames, Pieces) {
    EXPECT_EQ(nome_para_arquivo("Loja Exemplo"), "Loja_Exemplo");
    EXPECT_EQ(nome_para_arquivo("Loja  São/1"), "Loja__São/1"); // only spaces change
    // Day, English month abbreviation and year, with the day keeping its leading zero.
    EXPECT_EQ(data_para_arquivo("2025-03-07"), "07Mar2025");
    EXPECT_EQ(data_para_arquivo("2025-03-31"), "31Mar2025");
    EXPECT_EQ(data_para_arquivo("2024-12-01"), "01Dec2024");
    EXPECT_EQ(data_para_arquivo("2024-01-15"), "15Jan2024");
    // The month needs both digits; a malformed date throws and does not give a wrong file name.
    EXPECT_THROW(data_para_arquivo("2025-3-07"), InvalidArgumentError);
    // Only the last day's year is shown, even when the period crosses into a new one, as the next
    // case does.
    EXPECT_EQ(rotulo_periodo("2025-02-01", "2025-02-28"), "01/02 a 28/02/2025");
    EXPECT_EQ(rotulo_periodo("2024-12-25", "2025-01-05"), "25/12 a 05/01/2025");

    using V = std::vector<std::string>;
    struct Case {
        V skus, eans;
        std::string p;
    };
    // SKUs are preferred and EANs serve only when there are none; the first two are joined by an
    // underscore, and "Produto" stands in when both lists are empty. The cut at 30 applies after
    // joining, so forty X and "2" leave thirty X. It counts characters and not bytes: thirty Ç
    // take 60 bytes in UTF-8.
    const std::vector<Case> cases = {
        {{"123", "456", "789"}, {"999"}, "123_456"},
        {{}, {"7891234567890"}, "7891234567890"},
        {{}, {"a", "b", "c"}, "a_b"},
        {{}, {}, "Produto"},
        {{std::string(40, 'X'), "2"}, {}, std::string(30, 'X')},
        {{"kit azul", "x"}, {}, "kit_azul_x"},
        {{"ÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇ"},
         {},
         "ÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇ"}, // 30 characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(produto_para_arquivo(c.skus, c.eans), c.p);
}

TEST(DownloadNames, AttachmentHeader) {
    struct Case {
        std::string name, header;
    };
    // A name that is all ASCII gets the plain form alone. Otherwise accents are reduced to their
    // base letter in the fallback, and a sign with no such letter is dropped: the snowman leaves
    // two underscores side by side, while the encoded form keeps it as E2 98 83.
    const std::vector<Case> cases = {
        {"Loja_Exemplo_VTEX_01Mar2025_a_31Mar2025.xlsx",
         "attachment; filename=\"Loja_Exemplo_VTEX_01Mar2025_a_31Mar2025.xlsx\""},
        {"Loja_Exemplo_Comparativo.xlsx", "attachment; filename=\"Loja_Exemplo_Comparativo.xlsx\""},
        {"Loja_Çafé_São_Comparativo.xlsx",
         "attachment; filename=\"Loja_Cafe_Sao_Comparativo.xlsx\"; "
         "filename*=UTF-8''Loja_%C3%87af%C3%A9_S%C3%A3o_Comparativo.xlsx"},
        {"Loja_☃_X.xlsx",
         "attachment; filename=\"Loja__X.xlsx\"; filename*=UTF-8''Loja_%E2%98%83_X.xlsx"},
    };
    for (const Case &c : cases) {
        Response r = Response::attachment("bytes", c.name, "application/x");
        // The name goes into the only header set here; the check also keeps the index below in
        // range.
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].first, "Content-Disposition");
        EXPECT_EQ(r.headers[0].second, c.header) << c.name;
    }
}
