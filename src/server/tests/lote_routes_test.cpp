// The batch report over HTTP: its refusals, a batch over simulated stores of all four platforms
// with a failing client, the zip and its summary read back with openpyxl, and the stop.

#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/lote.h"
#include "jobs/order_reports.h"
#include "reports/tests/xlsx_reader.h"
#include "server/detail/lote_routes.h"
#include "test_support.h"

#include <map>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;
namespace rt = morvelta::reports::testing;

namespace {

/// The entries of a zip archive (bytes), name -> bytes, in archive order of names.
std::vector<std::pair<std::string, std::string>> unzip(const std::string &bytes) {
    // Entries are collected by archive index, so a caller can rely on positions: the tests below
    // take the last entry as the summary. An archive that cannot be opened marks the test as
    // failed and gives an empty list.
    std::vector<std::pair<std::string, std::string>> out;
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer. The source reads straight from `bytes`, which
    // therefore has to outlive `z`. If the source cannot be made, the open is skipped and `err`
    // still holds the reason.
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!z) {
        ADD_FAILURE() << "not a zip: " << zip_error_strerror(&err);
        // Only a successful open takes over the source, and zip_close then frees it. After a
        // failed open it is still ours to free; when its creation failed there is nothing to free.
        if (src)
            zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const char *name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        std::string data;
        // An entry that cannot be opened is still listed, with empty contents, so the positions of
        // the other entries do not shift.
        if (zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
            char buf[65536];
            // zip_fread gives the number of bytes read, 0 at the end of the entry and -1 on an
            // error. Both of the last two end the loop, so a damaged entry comes back cut short.
            for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
                data.append(buf, static_cast<std::size_t>(n));
            zip_fclose(f);
        }
        out.emplace_back(name, std::move(data));
    }
    zip_close(z);
    return out;
}

class LoteRoutes : public VtexStoreTest {
  protected:
    // The VTEX orders are placed in March 2024, the period the batches below ask for; with other
    // dates here that client's sheet would have no orders and the check for more than zero would
    // fail.
    static void SetUpTestSuite() {
        fakes::VtexStoreOptions o;
        o.orders = 30;
        o.skus = 10;
        o.period_from = "2024-03-01";
        o.period_to = "2024-03-31";
        start_store(o);
        shopify = new fakes::ShopifySimulator;
        shopify->start();
        woo = new fakes::WooCommerceSimulator;
        woo->start();
        magento = new fakes::MagentoSimulator;
        magento->start();
    }
    // The three simulators created here are deleted before the base class takes down its own
    // store.
    static void TearDownTestSuite() {
        delete shopify;
        delete woo;
        delete magento;
        VtexStoreTest::TearDownTestSuite();
    }
    // The simulators outlive each test, and the stop test leaves them answering slowly. Setting
    // the latency back to 0 here keeps that from reaching whichever test runs next.
    void SetUp() override {
        VtexStoreTest::SetUp();
        for (auto *s : {&shopify->server(), &woo->server(), &magento->server()})
            s->set_latency(0);
        sim->set_latency(0);
    }

    // Registers the client over HTTP and then looks its id up by name in the client list. The loop
    // has no break, so the last match wins: with two clients called "Loja Gemea", the second call
    // gives the second one's id.
    std::int64_t add(Json c) {
        c["avisa_me"] = "";
        auto r = post_json("/api/clients", c);
        EXPECT_EQ(r->status, 200) << r->body;
        // Stays 0 when the list holds no client of that name, which shows up later as an id
        // mismatch.
        std::int64_t id = 0;
        for (const auto &x : body_json(client->Get("/api/clients")))
            if (x["nome"] == c["nome"])
                id = x["id"].get<std::int64_t>(); // the newest of that name comes last
        return id;
    }
    // The credentials come from the simulator's own options, so they match what the store accepts.
    std::int64_t add_vtex(const std::string &nome) {
        const auto &o = sim->options();
        return add({{"nome", nome},
                    {"platform", "vtex"},
                    {"account", o.account},
                    {"key", o.app_key},
                    {"token", o.app_token}});
    }
    // Passing another token registers a client that the routes accept but the store refuses: the
    // failure appears only when the batch reads, as an HTTP 401 in that client's message.
    std::int64_t add_shopify(const std::string &nome, const std::string &token = "shpat_simulado") {
        return add({{"nome", nome},
                    {"platform", "shopify"},
                    {"shop_domain", shopify->shop_domain()},
                    {"access_token", token}});
    }
    std::int64_t add_woo(const std::string &nome) {
        return add({{"nome", nome},
                    {"platform", "woocommerce"},
                    {"site_url", woo->site_url()},
                    {"consumer_key", "ck_simulado"},
                    {"consumer_secret", "cs_simulado"}});
    }
    std::int64_t add_magento(const std::string &nome) {
        return add({{"nome", nome},
                    {"platform", "magento"},
                    {"base_url", magento->base_url()},
                    {"access_token", "mag_simulado"}});
    }

    // Inline statics, so the suite-wide set-up can fill them and no definition is needed outside
    // the class.
    static inline fakes::ShopifySimulator *shopify = nullptr;
    static inline fakes::WooCommerceSimulator *woo = nullptr;
    static inline fakes::MagentoSimulator *magento = nullptr;
};

/// The invoiced value (reais) and the lost orders of one client's orders, as the summary
/// should count them.
struct Esperado {
    // `pedidos` counts every order whatever its status. The other two are independent of each
    // other, so one order can count both as lost and as fraud.
    std::int64_t pedidos = 0, perdidos = 0, fraudes = 0;
    double receita = 0;
};

// Recounts a client's figures from the results kept in memory, without the summary's own code, so
// that the workbook is compared with a separate calculation.
Esperado esperado(const jobs::ExtractionResults &r) {
    Esperado e;
    // Summed as whole cents and divided once at the end, so no rounding builds up: 1999 and 501
    // cents give 2500, which is 25.00.
    std::int64_t cents = 0;
    for (const LegacyOrder &o : r.orders) {
        ++e.pedidos;
        if (o.status == "invoiced")
            cents += o.totalValue;
        // An order without details still counts as an order and for its value; it just cannot be
        // counted as lost or as fraud.
        if (const LegacyDetail *d = r.details.find(o.orderId)) {
            // The bool adds 1 when a loss reason is present and 0 when it is empty.
            e.perdidos += !d->motivo_perda.empty();
            e.fraudes += d->is_fraude;
        }
    }
    e.receita = static_cast<double>(cents) / 100.0;
    return e;
}

} // namespace

// The bodies are refused one by one and the job list is compared before and after, so a refusal
// that had already created a job would be caught.
TEST_F(LoteRoutes, RefusesBadRequestsWithTheirReasonAndStartsNothing) {
    struct Caso {
        Json body;
        std::string error;
    };
    const std::string sem_cliente = "Nenhum cliente cadastrado para o lote";
    // with no client at all, "todos" has nothing to run
    auto r = post_json("/api/lote", {{"tipo", "extract"}, {"clientes", "todos"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(r)["error"], sem_cliente);

    // From here on a client exists, so the remaining refusals come from the body and not from an
    // empty client list.
    const std::int64_t id = add_shopify("Loja Um");
    const Json um = Json::array({id});
    // Most bodies are valid up to the field under test, which pins the message to one check. The
    // id 9999 comes with good dates and next to a real id, so one unknown id is enough to refuse
    // the whole batch. The empty object lacks both type and clients and gets the message about the
    // type, which shows that the type is checked first.
    const std::vector<Caso> casos{
        {Json::object(),
         "Tipo de relatorio invalido: use extract, products-by-user, monitor ou compare"},
        {{{"tipo", "ruptura"}, {"clientes", um}},
         "Tipo de relatorio invalido: use extract, products-by-user, monitor ou compare"},
        {{{"tipo", "extract"}}, "Informe os clientes do lote: uma lista de ids ou \"todos\""},
        {{{"tipo", "extract"}, {"clientes", "alguns"}},
         "Informe os clientes do lote: uma lista de ids ou \"todos\""},
        {{{"tipo", "extract"}, {"clientes", Json::array()}},
         "Escolha ao menos um cliente para o lote"},
        {{{"tipo", "extract"}, {"clientes", Json::array({"Loja Um"})}},
         "Os clientes do lote devem ser ids de clientes (numeros)"},
        {{{"tipo", "extract"},
          {"clientes", Json::array({id, 9999})},
          {"df", "2024-03-01"},
          {"dt", "2024-03-31"}},
         "Cliente nao encontrado: id 9999"},
        {{{"tipo", "extract"}, {"clientes", um}}, "Informe a data inicial (AAAA-MM-DD)"},
        {{{"tipo", "extract"},
          {"clientes", um},
          {"df", "2024-03-01"},
          {"dt", "2024-03-31"},
          {"ler_tudo", "sim"}},
         "O campo ler_tudo deve ser true ou false"},
        {{{"tipo", "extract"}, {"clientes", um}, {"df", "2024-02-30"}, {"dt", "2024-03-31"}},
         "Data invalida na data inicial: use uma data real no formato AAAA-MM-DD"},
        {{{"tipo", "products-by-user"},
          {"clientes", um},
          {"df", "2024-03-31"},
          {"dt", "2024-03-01"}},
         "A data inicial deve ser anterior ou igual a data final"},
        {{{"tipo", "extract"},
          {"clientes", um},
          {"df", "2024-03-01"},
          {"dt", "2024-03-31"},
          {"stock", "sim"}},
         "O campo stock deve ser true ou false"},
        {{{"tipo", "monitor"},
          {"clientes", "todos"},
          {"df", "2024-03-01"},
          {"dt", "2024-03-31"},
          {"skus", Json::array()}},
         "Informe ao menos um SKU ou EAN"},
        {{{"tipo", "compare"},
          {"clientes", um},
          {"dfa", "2024-03-01"},
          {"dta", "2024-03-15"},
          {"dfb", "2024-03-16"}},
         "Informe a data final do periodo B (AAAA-MM-DD)"},
    };
    // Compared with a count taken here and not with zero, because the job list is global to the
    // process and can hold the jobs of other tests.
    const std::size_t jobs_antes = jobs::JOBS.list().size();
    for (const Caso &c : casos) {
        auto a = post_json("/api/lote", c.body);
        // The result is empty when no answer arrived, and reading its status would then be
        // invalid, so the test stops here.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400) << c.body.dump();
        EXPECT_EQ(body_json(a)["error"], c.error) << c.body.dump();
    }
    EXPECT_EQ(jobs::JOBS.list().size(), jobs_antes);
}

// Five clients run in one batch: one on each platform, plus one with a wrong token. The figures in
// the summary are checked against the results the batch keeps in memory, and the zip against the
// names and sheets expected of each client's report.
TEST_F(LoteRoutes, MixedPlatformsZipAndSummaryReadBack) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS(); // the workbooks are read back with openpyxl
    // A braced list is evaluated from left to right, so `ids` follows the order of registration.
    // The status list, the zip and the summary rows are all expected in that same order.
    const std::vector<std::int64_t> ids{add_vtex("Loja VTEX"), add_shopify("Loja Shopify"),
                                        add_woo("Loja Gemea"), add_magento("Loja Gemea"),
                                        add_shopify("Loja Senha Errada", "shpat_errado")};
    const std::string id = job_id_of(post_json(
        "/api/lote",
        {{"tipo", "extract"}, {"clientes", "todos"}, {"df", "2024-03-01"}, {"dt", "2024-03-31"}}));
    // the download waits for the end
    Json j = status(id);
    // A fast batch may already be over at this point, so the checks of the running state are made
    // only when it was seen running.
    if (j["status"] == "running") {
        EXPECT_EQ(raw_get(port, "/api/download/lote/" + id).status, 404);
        ASSERT_TRUE(j.contains("clientes"));
    }
    j = wait_finished(id, std::chrono::seconds(120));
    // One failed client does not fail the batch: it ends as "done" and the error stays with the
    // fifth client.
    ASSERT_EQ(j["status"], "done") << j.dump();
    ASSERT_EQ(j["clientes"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const Json &c = j["clientes"][i];
        EXPECT_EQ(c["id"], ids[i]);
        EXPECT_EQ(c["status"], i < 4 ? "done" : "error") << c.dump();
        EXPECT_EQ(c["progress"], i < 4 ? 1.0 : 0.0);
    }
    EXPECT_EQ(j["clientes"][0]["nome"], "Loja VTEX");
    EXPECT_NE(j["clientes"][4]["msg"].get<std::string>().find("HTTP 401"), std::string::npos);
    // the batch's own job carries no single report's results
    EXPECT_FALSE(j.contains("orders"));

    // The typed results behind the job, used further down to work out what each summary row should
    // say.
    auto lote = jobs::JOBS.results_of<jobs::LoteResults>(id);
    ASSERT_TRUE(lote);
    RawAnswer z = raw_get(port, "/api/download/lote/" + id);
    ASSERT_EQ(z.status, 200) << z.body;
    EXPECT_NE(z.head.find("application/zip"), std::string::npos);
    EXPECT_NE(z.head.find("filename=\"Lote_Pedidos_01Mar2024_a_31Mar2024.zip\""), std::string::npos)
        << z.head;
    const auto entries = unzip(z.body);
    std::vector<std::string> names;
    for (const auto &[n, b] : entries)
        names.push_back(n);
    // the twins' names collide, so each gets its client's id in front
    const std::string gemea = "Loja_Gemea_WooCommerce_01Mar2024_a_31Mar2024.xlsx";
    // The two "Loja Gemea" workbooks already differ by platform, so neither carries an id. The
    // failed client has no file, which leaves four workbooks with the summary last.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Loja_VTEX_VTEX_01Mar2024_a_31Mar2024.xlsx",
                         "Loja_Shopify_Shopify_01Mar2024_a_31Mar2024.xlsx",
                         gemea,
                         "Loja_Gemea_Magento_01Mar2024_a_31Mar2024.xlsx",
                         "Resumo_do_Lote.xlsx",
                     }));
    // every client's workbook is its single report's
    for (std::size_t i = 0; i < 4; ++i) {
        // The search starts at position 5 to skip the underscore of "Loja_". In
        // "Loja_Gemea_WooCommerce_01Mar..." it finds the one at 10, so `label` starts at
        // "WooCommerce", and the cut at its next underscore leaves the platform's name.
        const std::string label = names[i].substr(names[i].find('_', 5) + 1);
        EXPECT_EQ(sheet_names(entries[i].second).front(),
                  label.substr(0, label.find('_')) + " - Pedidos")
            << names[i];
        EXPECT_EQ(sheet_names(entries[i].second).size(), 4u) << names[i];
    }

    const rt::json book = rt::read_xlsx(entries.back().second);
    EXPECT_EQ(book["properties"]["title"], "Resumo do Lote");
    EXPECT_EQ(rt::sheet_names(book), std::vector<std::string>{"Resumo"});
    const rt::json &sh = rt::sheet(book, "Resumo");
    // rfind with position 0 matches only at the start, so the title may go on after the period.
    EXPECT_EQ(rt::text(sh, "A1").rfind("Resumo do Lote  |  Extrair Pedidos  |  01/03/2024 a "
                                       "31/03/2024",
                                       0),
              0u)
        << rt::text(sh, "A1");
    EXPECT_EQ(rt::text(sh, "A3"), "Cliente");
    std::int64_t pedidos = 0;
    double receita = 0;
    for (int i = 0; i < 4; ++i) {
        // The header is in row 3 and the clients start in row 4. Four good clients fill rows 4 to
        // 7, the failed one is in row 8 and the total in row 9.
        const int row = 4 + i;
        // Each client's results are held through a base pointer; the cast gives null when they are
        // not an extraction's, and the check after it stops the test.
        auto r = std::dynamic_pointer_cast<const jobs::ExtractionResults>(
            lote->clientes[static_cast<std::size_t>(i)].results);
        ASSERT_TRUE(r);
        const Esperado e = esperado(*r);
        EXPECT_EQ(rt::text(sh, rt::ref(1, row)), r->client.nome);
        EXPECT_EQ(rt::text(sh, rt::ref(3, row)), "Concluido");
        // Makes sure the comparisons that follow do not pass merely because both sides are zero.
        EXPECT_GT(e.pedidos, 0);
        EXPECT_EQ(rt::value(sh, rt::ref(4, row)), e.pedidos) << row;
        // Half a cent of tolerance, as the cell is read back as a floating-point number.
        EXPECT_NEAR(rt::value(sh, rt::ref(6, row)).get<double>(), e.receita, 0.005) << row;
        EXPECT_EQ(rt::value(sh, rt::ref(7, row)), e.perdidos) << row;
        EXPECT_EQ(rt::value(sh, rt::ref(9, row)), e.fraudes) << row;
        // stock was read: a count, not "nao lido"
        EXPECT_TRUE(rt::value(sh, rt::ref(10, row)).is_number()) << row;
        EXPECT_EQ(rt::value(sh, rt::ref(12, row)), r->cobertura.lidos) << row;
        // Column 16 is P, where the failed client's error is found below; it has to be empty for a
        // client that went well.
        EXPECT_EQ(rt::text(sh, rt::ref(16, row)), "");
        pedidos += e.pedidos;
        receita += e.receita;
    }
    // the failed client: its error, no figures
    EXPECT_EQ(rt::text(sh, "A8"), "Loja Senha Errada");
    EXPECT_EQ(rt::text(sh, "C8"), "Erro");
    // Blank and not 0, so a failed client cannot be mistaken for a store without orders.
    EXPECT_EQ(rt::text(sh, "D8"), "");
    EXPECT_NE(rt::text(sh, "P8").find("HTTP 401"), std::string::npos) << rt::text(sh, "P8");
    EXPECT_EQ(rt::fill(sh, "A8"), "FADBD8");
    // totals of the clients whose report was made
    EXPECT_EQ(rt::text(sh, "A9"), "TOTAL");
    // Finished clients out of all of them: the failed one is counted in the 5 but adds nothing to
    // the sums.
    EXPECT_EQ(rt::text(sh, "C9"), "4 de 5");
    EXPECT_EQ(rt::value(sh, "D9"), pedidos);
    EXPECT_NEAR(rt::value(sh, "F9").get<double>(), receita, 0.005);
    EXPECT_EQ(rt::text(sh, "P9"), "1 cliente com erro");

    // The summary can also be downloaded alone, as the same single-sheet workbook.
    RawAnswer resumo = raw_get(port, "/api/download/lote/" + id + "/resumo");
    ASSERT_EQ(resumo.status, 200);
    EXPECT_NE(resumo.head.find("filename=\"Resumo_do_Lote.xlsx\""), std::string::npos);
    EXPECT_EQ(sheet_names(resumo.body), std::vector<std::string>{"Resumo"});
}

TEST_F(LoteRoutes, SummaryWithoutStockSaysSoAndComparisonUsesPeriodB) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS(); // the workbooks are read back with openpyxl
    add_shopify("Loja Shopify");
    add_woo("Loja Woo");
    // Both batches are started before either is waited for, and each must still end with its own
    // results.
    const std::string ext = job_id_of(post_json("/api/lote", {{"tipo", "extract"},
                                                              {"clientes", "todos"},
                                                              {"df", "2024-03-01"},
                                                              {"dt", "2024-03-31"},
                                                              {"stock", false}}));
    const std::string cmp = job_id_of(post_json("/api/lote", {{"tipo", "compare"},
                                                              {"clientes", "todos"},
                                                              {"dfa", "2024-03-01"},
                                                              {"dta", "2024-03-15"},
                                                              {"dfb", "2024-03-16"},
                                                              {"dtb", "2024-03-31"}}));
    ASSERT_EQ(wait_finished(ext, std::chrono::seconds(120))["status"], "done");
    ASSERT_EQ(wait_finished(cmp, std::chrono::seconds(120))["status"], "done");

    const rt::json sem_estoque =
        rt::read_xlsx(raw_get(port, "/api/download/lote/" + ext + "/resumo").body);
    const rt::json &s1 = rt::sheet(sem_estoque, "Resumo");
    // J is column 10, the stock count. With two clients in rows 4 and 5, the total is in row 6.
    EXPECT_EQ(rt::text(s1, "J4"), "nao lido");
    EXPECT_EQ(rt::text(s1, "J6"), "nao lido"); // the total does not make it a zero

    auto lote = jobs::JOBS.results_of<jobs::LoteResults>(cmp);
    ASSERT_TRUE(lote);
    const auto entries = unzip(raw_get(port, "/api/download/lote/" + cmp).body);
    // Two comparison workbooks and the summary.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "Loja_Shopify_Comparativo.xlsx");
    const rt::json resumo = rt::read_xlsx(entries.back().second);
    const rt::json &s2 = rt::sheet(resumo, "Resumo");
    for (int i = 0; i < 2; ++i) {
        auto r = std::dynamic_pointer_cast<const jobs::ComparisonResults>(
            lote->clientes[static_cast<std::size_t>(i)].results);
        ASSERT_TRUE(r);
        // The order count in column 4 is that of period B alone, not the sum of both periods.
        EXPECT_EQ(rt::value(s2, rt::ref(4, 4 + i)), static_cast<std::int64_t>(r->b.orders.size()));
    }
    EXPECT_NE(rt::text(s2, "A2").find("periodo B"), std::string::npos) << rt::text(s2, "A2");

    // a single report's job is not a batch
    const std::string single =
        job_id_of(post_json("/api/products-by-user",
                            {{"client", "Loja Woo"}, {"df", "2024-03-01"}, {"dt", "2024-03-31"}}));
    ASSERT_EQ(wait_finished(single)["status"], "done");
    // The job exists and is done, but its results are not a batch's, so the batch route answers as
    // if there were nothing to download.
    EXPECT_EQ(raw_get(port, "/api/download/lote/" + single).status, 404);
}

TEST_F(LoteRoutes, StopEndsEveryClient) {
    // With each answer delayed by 0.3 s, the batch lasts long enough to be caught and stopped
    // while it reads.
    for (auto *s : {&shopify->server(), &woo->server(), &magento->server()})
        s->set_latency(0.3);
    sim->set_latency(0.3);
    add_vtex("A");
    add_shopify("B");
    add_woo("C");
    add_magento("D");
    add_shopify("E");
    const std::string id = job_id_of(post_json("/api/lote", {{"tipo", "products-by-user"},
                                                             {"clientes", "todos"},
                                                             {"df", "2024-03-01"},
                                                             {"dt", "2024-03-31"}}));
    // wait until some client reads, then stop
    for (;;) {
        Json j = status(id);
        // Also the way out if the batch ends before a client is seen reading: the test fails here
        // and does not keep polling.
        ASSERT_EQ(j["status"], "running") << j.dump();
        bool lendo = false;
        for (const Json &c : j["clientes"])
            lendo = lendo || c["status"] == "running";
        if (lendo)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(client->Post(("/api/job/" + id + "/cancel").c_str())->status, 200);
    const Json j = wait_finished(id);
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(j["msg"], "Cancelado pelo usuario");
    // A client may have ended by itself before the stop, so no particular final state is required,
    // only that none is left running or waiting.
    for (const Json &c : j["clientes"]) {
        EXPECT_NE(c["status"], "running") << c.dump();
        EXPECT_NE(c["status"], "waiting") << c.dump();
    }
    // A stopped batch offers no zip, not even for clients that might have finished.
    EXPECT_EQ(raw_get(port, "/api/download/lote/" + id).status, 404);
}

// Checks the naming function directly, without server or stores. `nomes` and `ids` go in pairs by
// position, and the result keeps that order.
TEST(LoteZipNames, FoldersAndCollisionsCannotLoseAFile) {
    struct Caso {
        std::vector<std::string> nomes;
        std::vector<std::int64_t> ids;
        std::vector<std::string> esperado;
    };
    // When names collide, every one of them gets its id, not just the later ones: 3_Loja and
    // 7_Loja, while Outra stays as it was. Unsafe characters are replaced one for one, so
    // "a\b:c*?" becomes "a_b_c__", and collisions are looked for after that.
    const std::vector<Caso> casos{
        {{"A.xlsx", "B.xlsx"}, {1, 2}, {"A.xlsx", "B.xlsx"}},
        {{"Loja.xlsx", "Loja.xlsx", "Outra.xlsx"},
         {3, 7, 8},
         {"3_Loja.xlsx", "7_Loja.xlsx", "Outra.xlsx"}},
        // a name that would write outside the folder, or that tools refuse
        {{"../../etc/x.xlsx", "a\\b:c*?.xlsx"}, {1, 2}, {".._.._etc_x.xlsx", "a_b_c__.xlsx"}},
        // two names that only differ by a folder separator collide once made safe
        {{"a/b.xlsx", "a_b.xlsx"}, {4, 5}, {"4_a_b.xlsx", "5_a_b.xlsx"}},
        // the summary's name stays the summary's
        {{"Resumo_do_Lote.xlsx"}, {9}, {"9_Resumo_do_Lote.xlsx"}},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(detail::nomes_no_zip(c.nomes, c.ids), c.esperado) << c.nomes.front();
}
