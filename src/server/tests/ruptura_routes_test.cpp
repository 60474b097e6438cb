// The stock-out analysis end to end: the start form over real HTTP, the runner reading the
// uploaded exports and the simulated VTEX store on loopback, the status answer, the downloads
// and the templates.

#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "common/brt.h"
#include "common/tests/support.h"
#include "pptx/deck.h"
#include "reports/tests/xlsx_reader.h"
#include "ruptura/planilha.h"
#include "server/downloads.h"
#include "simulador/vtex_store.h"
#include "test_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

// The space in this name becomes an underscore in the download names, so the full run expects
// `Loja_Ruptura_Ruptura_Estoque_` and the date. A different name means changing those expectations
// as well.
const std::string CLIENTE = "Loja Ruptura";

// Fixture for the whole stock-out flow: the simulated store lives for the suite, while each test
// gets its own server, data folder and registered client. Tests post a multipart form, poll the
// job until it leaves "running", then compare the answer with figures worked from `sim->store()`
// instead of fixed numbers. Because the store is shared, a test that changes its latency or
// credentials has to put them back.
class RupturaRoutes : public VtexStoreTest {
  protected:
    static void SetUpTestSuite() {
        simulador::VtexStoreOptions opt;
        // Expected totals are worked from the generated store, so these sizes can change, with one
        // limit: the stock history test asserts that at least one counted SKU is at 0.
        opt.seed = 11;
        opt.orders = 40;
        opt.skus = 30;
        // The orders test asks for exactly this period, 2024-01-01 to 2024-01-04, and needs
        // invoiced orders inside it to be a meaningful check.
        opt.period_from = "2024-01-01";
        opt.period_to = "2024-01-04";
        start_store(opt);
    }

    void SetUp() override {
        // Comes before the base `SetUp`, because that is where `store::init_db` runs on the test's
        // new data folder.
        agendamento::instalar(); // the history tables, as the program has them
        VtexStoreTest::SetUp();
        sim->set_latency(0);
        // Goes through POST /api/clients, so it needs the server that the base `SetUp` has just
        // started. The "sim" here is the `avisa_me` value, which the full run reads back as
        // `avisa_me_status`; it has nothing to do with the `sim` pointer.
        add_store_client(CLIENTE, "sim");
    }
    void TearDown() override {
        // The stop test raises the latency and can leave early on a failed ASSERT. Resetting it
        // here keeps the next test on the same simulator from running slowly.
        sim->set_latency(0);
        VtexStoreTest::TearDown();
    }

    /// A Search Console export (CSV) with `clicks` clicks on every product page of the store
    /// and on one page that is no longer in the catalogue.
    static std::string search_console_csv(int clicks) {
        // Products with an empty `link_text` have no page address and get no row, and
        // `produtos_contados` skips them too, so both sides of the comparison cover the same
        // pages.
        std::string csv = "Página,Cliques,Impressões,CTR,Posição\n";
        for (const auto &p : sim->store().products())
            if (!p.link_text.empty())
                csv += "https://www.loja.example/" + p.link_text + "/p," + std::to_string(clicks) +
                       ",100,0.1,3.5\n";
        // The 7 clicks make a mistake visible: the real pages carry 10 each in these tests, so a
        // total that wrongly included this page would end in 7.
        csv += "https://www.loja.example/produto-fora-de-linha/p,7,50,0.14,9\n";
        return csv;
    }

    // The comment rows carry the period, which the job reports as "01/01/2024 a 31/01/2024". The
    // Organic Search row gives the revenue per session used by the lost sales estimate: 2450.5 /
    // 800 = 3.063125.
    static std::string ga_csv() {
        return "# Dados de exemplo\n# Data de início: 20240101\n# Data de término: 20240131\n\n"
               "Canal,Sessões,Usuários,Receita,Taxa de engajamento\n"
               "Organic Search,800,600,2450.5,0.58\nDirect,400,300,1000,0.61\n";
    }

    using Parts = std::vector<httplib::MultipartFormData>;

    // Returns the raw answer with no check, which is what the refusal tests need; `start` is the
    // variant that expects status 200 and takes out the job id.
    httplib::Result post_form(const Parts &parts) { return client->Post("/api/ruptura", parts); }

    // The smallest form that starts a job: a registered client and both files, with 10 clicks on
    // each product page. `extra` is added at the end, for fields such as `limite`, `df` and `dt`.
    static Parts files_form(Parts extra = {}) {
        Parts p = {{"client", CLIENTE, "", ""},
                   {"gsc", search_console_csv(10), "search-console.csv", "text/csv"},
                   {"ga", ga_csv(), "ga.csv", "text/csv"}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }

    std::string start(const Parts &parts) { return job_id_of(post_form(parts)); }

    /// What the store's truth says of each product with counted SKUs: its smallest quantity
    /// and whether a SKU is at 0.
    struct ProdutoTruth {
        std::int64_t minimo = 0;
        bool algum_zero = false;
    };
    // Works out the expected classification without the analysis code: it first collects the SKUs
    // whose quantity can be counted, then folds each product's counted SKUs into one entry keyed
    // by page path, such as "/camiseta/p". A product with no counted SKU gets no entry.
    static std::map<std::string, ProdutoTruth> produtos_contados() {
        std::map<std::string, std::int64_t> qtd;
        std::set<std::string> contados;
        // An unlimited SKU has no meaningful quantity and an unverified kit has no confirmed one,
        // so neither may lower a product's minimum or count as being at 0.
        for (const auto &s : sim->store().expected_stock())
            if (!s.unlimited && !s.kit_unverified) {
                qtd[s.sku_id] = s.qtd;
                contados.insert(s.sku_id);
            }
        std::map<std::string, ProdutoTruth> out;
        for (const auto &p : sim->store().products()) {
            if (p.link_text.empty())
                continue;
            bool any = false;
            ProdutoTruth t;
            for (int i : p.skus) {
                const auto &sku = sim->store().skus()[static_cast<std::size_t>(i)];
                if (!contados.count(sku.sku_id))
                    continue;
                const std::int64_t q = qtd[sku.sku_id];
                // The first counted SKU sets the minimum outright; starting from the default 0
                // would pin every product at 0. With quantities 4 and 2, `minimo` goes to 4 and
                // then to 2.
                t.minimo = any ? std::min(t.minimo, q) : q;
                t.algum_zero = t.algum_zero || q == 0;
                any = true;
            }
            if (any)
                out["/" + p.link_text + "/p"] = t;
        }
        return out;
    }
};

TEST_F(RupturaRoutes, StartRefusalsInOrderAndNoJob) {
    struct Case {
        Parts parts;
        std::string error;
    };
    const std::string sem_arquivos =
        "Envie os arquivos do Search Console e do GA (ou use os dados do Google conectado)";
    // The order of the checks shows in forms with more than one problem. The second case lacks
    // both the client and a GA file and gets the client message; the case with only a Google
    // `gsc_fonte` gets the missing files message before the Google one.
    const std::vector<Case> cases = {
        {{{"client", "Outra Loja", "", ""}, {"gsc", "x", "a.csv", ""}, {"ga", "x", "b.csv", ""}},
         "Cliente nao encontrado"},
        {{{"gsc", "x", "a.csv", ""}}, "Cliente nao encontrado"},
        {{{"client", CLIENTE, "", ""}}, sem_arquivos},
        {{{"client", CLIENTE, "", ""}, {"gsc", "x", "a.csv", ""}}, sem_arquivos},
        // A part without a file name is no file.
        {{{"client", CLIENTE, "", ""}, {"gsc", "x", "a.csv", ""}, {"ga", "x", "", ""}},
         sem_arquivos},
        {{{"client", CLIENTE, "", ""}, {"gsc_fonte", "google", "", ""}}, sem_arquivos},
        // Without an OAuth client in the installation a Google source gets the link's own
        // "not configured" answer; files are checked first.
        {{{"client", CLIENTE, "", ""}, {"gsc_fonte", "google", "", ""}, {"ga", "x", "b.csv", ""}},
         "Integracao com o Google nao configurada nesta versao."},
        {{{"client", CLIENTE, "", ""},
          {"gsc_fonte", "google", "", ""},
          {"ga_fonte", "google", "", ""}},
         "Integracao com o Google nao configurada nesta versao."},
        {files_form({{"df", "2024-02-30", "", ""}, {"dt", "2024-03-01", "", ""}}),
         "Data invalida na data inicial: use uma data real no formato AAAA-MM-DD"},
        {files_form({{"df", "2024-03-01", "", ""}, {"dt", "9999-12-31", "", ""}}),
         "Data invalida na data final: use uma data real no formato AAAA-MM-DD"},
        {files_form({{"df", "2024-03-02", "", ""}, {"dt", "2024-03-01", "", ""}}),
         "A data inicial deve ser anterior ou igual a data final"},
        // `client_id` wins over the name; one that names no client is refused.
        {{{"client", CLIENTE, "", ""},
          {"client_id", "999999", "", ""},
          {"gsc", "x", "a.csv", ""},
          {"ga", "x", "b.csv", ""}},
         "Cliente nao encontrado"},
        {{{"client", CLIENTE, "", ""},
          {"client_id", "1x", "", ""},
          {"gsc", "x", "a.csv", ""},
          {"ga", "x", "b.csv", ""}},
         "Cliente nao encontrado"},
    };
    for (const Case &c : cases) {
        auto r = post_form(c.parts);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.error;
        // Compares the whole body, so an extra key would fail here. The refusal of an unsuitable
        // Search Console file is different: it also carries `motivo`.
        EXPECT_EQ(body_json(r), Json({{"error", c.error}}));
    }
    EXPECT_FALSE(jobs::JOBS.any_running());
}

TEST_F(RupturaRoutes, FullRunFromFilesWithoutOrders) {
    // The spaces around the 3 are part of the test: the limit must be read as 3, the number used
    // in the risk count below. No `df` or `dt` is sent, so the financial figures must stay empty.
    const std::string id = start(files_form({{"limite", " 3 ", "", ""}}));
    Json j = wait_finished(id);
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    EXPECT_EQ(j["progress"], 1.0);
    ASSERT_TRUE(j.contains("resultado"));
    const Json &res = j["resultado"];
    const Json &resumo = res["resumo"];

    // Every sought product page of the store is classified or, when it has no counted SKU,
    // unmatched; the page that left the catalogue is unmatched too.
    const auto produtos = produtos_contados();
    // Every counted product has 10 clicks in the export, so the expected totals are ten times the
    // number of products: 20 counted with 6 at risk would give 200 and 60.
    double total = 0, risco = 0;
    int em_risco = 0;
    for (const auto &[path, t] : produtos) {
        total += 10;
        // The limit itself counts as at risk: with a limit of 3, a product whose lowest SKU has 3
        // units is included and one with 4 is not.
        if (t.algum_zero || t.minimo <= 3) {
            risco += 10;
            ++em_risco;
        }
    }
    EXPECT_EQ(resumo["catalogo_total_produtos"], static_cast<int>(produtos.size()));
    EXPECT_EQ(resumo["cliques_pdp_total"], total);
    EXPECT_EQ(resumo["cliques_pdp_risco"], risco);
    EXPECT_EQ(resumo["produtos_no_relatorio"], em_risco);
    EXPECT_EQ(resumo["avisa_me_status"], "sim");
    EXPECT_EQ(resumo["tem_dados_financeiros"], false);
    EXPECT_EQ(resumo["valor_perdido"], 0.0);
    bool fora = false;
    for (const auto &u : res["nao_encontrados"])
        fora = fora || u["pagina"] == "https://www.loja.example/produto-fora-de-linha/p";
    EXPECT_TRUE(fora);
    EXPECT_EQ(res["periodo_ga"], "01/01/2024 a 31/01/2024");
    EXPECT_TRUE(res["periodo_pedidos"].is_null());
    ASSERT_EQ(res["canais_ga"].size(), 2u);
    EXPECT_EQ(res["canais_ga"][0]["canal"], "Organic Search");

    // The workbook and the deck of the done job.
    RawAnswer x = raw_get(port, "/api/download/ruptura/" + id);
    ASSERT_EQ(x.status, 200) << x.body;
    // The file name carries the date in Brasília time, so the expected name is built with the same
    // helpers and not from the machine's local date.
    const std::string hoje = data_para_arquivo(hoje_brt());
    EXPECT_NE(x.head.find("filename=\"Loja_Ruptura_Ruptura_Estoque_" + hoje + ".xlsx\""),
              std::string::npos)
        << x.head;
    auto sheets = sheet_names(x.body);
    // An ASSERT and not an EXPECT, because the next lines index into the list, which is empty when
    // the body is not a readable zip.
    ASSERT_GE(sheets.size(), 4u);
    EXPECT_EQ(sheets[0], "Resumo");
    EXPECT_EQ(sheets[1], "Ruptura de Estoque");

    RawAnswer p = raw_get(port, "/api/ruptura/pptx/" + id);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_NE(
        p.head.find("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        std::string::npos);
    EXPECT_NE(p.head.find("filename=\"Loja_Ruptura_Ruptura_Estoque_" + hoje + ".pptx\""),
              std::string::npos);
    // A .pptx is a zip package, and zip files begin with the letters PK.
    EXPECT_EQ(p.body.substr(0, 2), "PK");
}

// With a stock history that covers GA's period, the job's answer carries the estimate of the
// sales lost on the days out of stock, worked here from the store's truth: every SKU at 0 now
// had 5 units until 22/01/2024 and 0 since (10 of the 31 days); every other SKU kept its units.
TEST_F(RupturaRoutes, StockHistoryGivesTheLostSalesAndTheRestockList) {
    const auto cliente = store::client_by_name(CLIENTE);
    ASSERT_TRUE(cliente);
    std::vector<LegacyStockItem> antes, depois;
    std::set<std::string> zerados;
    for (const auto &t : sim->store().expected_stock()) {
        if (t.unlimited || t.kit_unverified)
            continue;
        LegacyStockItem i;
        i.sku_id = t.sku_id;
        // Builds two snapshots of the same SKUs: `antes` gives 5 units to those now at 0, and
        // `depois` holds the current quantities. Only the zeroed SKUs differ between them, so only
        // they can have days out of stock.
        i.qtd = t.qtd == 0 ? 5 : t.qtd;
        antes.push_back(i);
        i.qtd = t.qtd;
        depois.push_back(i);
        if (t.qtd == 0)
            zerados.insert(t.sku_id);
    }
    // Without a SKU at 0 there would be no loss to estimate, and the checks below would have
    // nothing to prove.
    ASSERT_FALSE(zerados.empty());
    // Dated before the GA period starts, so the stock is already known on 1 January and all 31
    // days count as covered. The second snapshot takes effect on 22 January, which leaves 22 to 31
    // January, 10 days counting both ends, without stock.
    agendamento::gravar_historico(cliente->id, antes, std::string("2023-12-20"));
    agendamento::gravar_historico(cliente->id, depois, std::string("2024-01-22"));

    Json j = wait_finished(start(files_form()));
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    const Json &res = j["resultado"];
    const Json &vp = res["vendas_perdidas"];
    ASSERT_EQ(vp["estado"], "calculado") << vp.dump();
    EXPECT_EQ(vp["periodo_df"], "2024-01-01");
    EXPECT_EQ(vp["dias_periodo"], 31);
    EXPECT_EQ(vp["dias_cobertos"], 31);
    EXPECT_EQ(vp["fonte_receita"], "ga_organico");
    const double por_sessao = 2450.5 / 800;
    EXPECT_DOUBLE_EQ(vp["receita_por_sessao"].get<double>(), por_sessao);

    // Each product line: the share of its counted SKUs at 0 now, times 10/31 of the period.
    std::map<std::string, std::pair<int, int>> skus; // path -> (counted, at 0 now)
    for (const auto &p : sim->store().products()) {
        if (p.link_text.empty())
            continue;
        for (int i : p.skus) {
            const auto &sku = sim->store().skus()[static_cast<std::size_t>(i)];
            // `depois` doubles as the list of counted SKUs: one that is missing from it, being
            // unlimited or an unverified kit, enters neither the count nor the zeros.
            for (const auto &d : depois)
                if (d.sku_id == sku.sku_id) {
                    auto &c = skus["/" + p.link_text + "/p"];
                    ++c.first;
                    c.second += zerados.count(sku.sku_id) ? 1 : 0;
                }
        }
    }
    double total = 0;
    ASSERT_FALSE(vp["produtos"].empty());
    for (const Json &p : vp["produtos"]) {
        // `at` throws for a path the store does not have, so an unexpected page in the answer
        // fails the test instead of being compared with zeros.
        const auto [contados, zero] = skus.at(p["caminho"].get<std::string>());
        // Starting with 10.0 keeps the whole expression in floating point; `zero / contados` on
        // its own would be an integer division. With one of two SKUs at 0 the share is 10/31 × 1/2
        // ≈ 0.161, and 10 clicks at 3.063125 each give about 4.94.
        const double pct = 10.0 / 31.0 * zero / contados;
        EXPECT_NEAR(p["pct_periodo"].get<double>(), pct, 1e-12) << p.dump();
        EXPECT_NEAR(p["valor_estimado"].get<double>(), 10 * pct * por_sessao, 1e-9) << p.dump();
        total += 10 * pct * por_sessao;
    }
    EXPECT_NEAR(vp["total_estimado"].get<double>(), total, 1e-9);
    EXPECT_GT(total, 0);

    // The restock list puts the SKUs at 0 (10 days each) first.
    const Json &itens = res["reposicao"]["itens"];
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens[0]["qtd_atual"], 0);
    EXPECT_EQ(itens[0]["dias_sem_estoque"], 10);
    EXPECT_NE(res["reposicao"]["frase"].get<std::string>().find("cliques no periodo; as vendas "
                                                                "perdidas estimadas somam R$ "),
              std::string::npos);
    // where the numbers came from
    const std::string lido = res["origem"]["estoque_lido_em"];
    // An ISO date and time without fractions takes 19 characters and the offset "-03:00" another
    // 6, which makes 25. The next check reads the offset from position 19.
    EXPECT_EQ(lido.size(), 25u) << lido;
    EXPECT_EQ(lido.substr(19), "-03:00");
    EXPECT_EQ(res["origem"]["fonte_busca"], "arquivo");
    EXPECT_EQ(res["origem"]["periodo_trafego"], "01/01/2024 a 31/01/2024");
}

TEST_F(RupturaRoutes, OrdersPeriodGivesTheStoresFinancialFigures) {
    const std::string id =
        start(files_form({{"df", "2024-01-01", "", ""}, {"dt", "2024-01-04", "", ""}}));
    Json j = wait_finished(id);
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    const Json &resumo = j["resultado"]["resumo"];
    std::int64_t faturado = 0;
    // The upper bound is the last millisecond of 4 January: the start of that day plus 86,400,000
    // ms, minus 1. Without the added day, orders placed on the final date would be missing from
    // the expected sum.
    for (const auto *o :
         sim->store().orders_between(simulador::vtex_day_start_ms("2024-01-01"),
                                     simulador::vtex_day_start_ms("2024-01-04") + 86'400'000 - 1))
        if (o->status == "invoiced")
            faturado += o->totalValue;
    EXPECT_EQ(resumo["tem_dados_financeiros"], true);
    // `totalValue` is in cents while the summary is in reais, so a sum of 123456 is expected as
    // 1234.56.
    EXPECT_DOUBLE_EQ(resumo["receita_faturada"].get<double>(),
                     std::round(static_cast<double>(faturado)) / 100.0);
    EXPECT_EQ(j["resultado"]["periodo_pedidos"], "01/01/2024 a 04/01/2024");

    // A lone first day reads no orders.
    const std::string so_df = start(files_form({{"df", "2024-01-01", "", ""}, {"dt", "", "", ""}}));
    Json k = wait_finished(so_df);
    ASSERT_EQ(k["status"], "done");
    EXPECT_EQ(k["resultado"]["resumo"]["tem_dados_financeiros"], false);
    EXPECT_TRUE(k["resultado"]["periodo_pedidos"].is_null());
}

// A row whose address is too long to be a page is left out, the job still ends "done", and the
// result says what was left out; the other rows are read as before.
TEST_F(RupturaRoutes, AnAddressTooLongToBeAPageIsLeftOutAndSaidInTheResult) {
    // The address is 3027 characters long, well over the 2048 limit named in the warning. Its 99
    // clicks would show in the total if the row were read.
    const std::string longo = "https://www.loja.example/" + std::string(3000, 'x') + "/p";
    Parts parts = {{"client", CLIENTE, "", ""},
                   {"gsc", search_console_csv(10) + longo + ",99,990,0.1,2\n", "search-console.csv",
                    "text/csv"},
                   {"ga", ga_csv(), "ga.csv", "text/csv"}};
    Json j = wait_finished(start(parts));
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    const Json &res = j["resultado"];
    EXPECT_EQ(res["avisos"],
              Json::array({"1 linha do Search Console foi ignorada: o endereco da pagina tem mais "
                           "de 2048 caracteres, e um endereco desse tamanho nao e uma pagina."}));
    // every sought product page is still counted, the long one is not
    EXPECT_EQ(res["resumo"]["cliques_pdp_total"],
              10.0 * static_cast<double>(produtos_contados().size()));

    // The control run: with no row left out, `avisos` is still present, as an empty array.
    Json normal = wait_finished(start(files_form()));
    ASSERT_EQ(normal["status"], "done");
    EXPECT_EQ(normal["resultado"]["avisos"], Json::array());
}

TEST_F(RupturaRoutes, UnreadableGaWorkbookEndsTheJobWithTheReadersMessage) {
    Parts parts = {{"client", CLIENTE, "", ""},
                   {"gsc", search_console_csv(10), "search-console.csv", ""},
                   {"ga", "isto nao e um xlsx", "export.xlsx", ""}};
    // `start` expects status 200, so the form is accepted and the bad GA workbook only shows once
    // the job runs. The same bytes sent as the Search Console file are refused at the start, as
    // the next test shows.
    Json j = wait_finished(start(parts));
    EXPECT_EQ(j["status"], "error");
    EXPECT_NE(j["msg"].get<std::string>().find("export.xlsx"), std::string::npos) << j["msg"];
}

// A Search Console file that is not the pages report is refused at the start, in words that
// name the file, what it holds and what to export, before the store is read.
TEST_F(RupturaRoutes, SearchConsoleFileWithoutPagesIsRefusedBeforeTheStockRead) {
    // An empty result is enough to produce a real deck and a real workbook, used below as files
    // that open correctly but are not the pages report.
    StockOutResult vazio;
    const std::string exportar = "Exporte a aba Paginas do Search Console.";
    // The headers are sent with accents and quoted back without them: "Impressões" comes back as
    // "Impressoes" in the expected messages.
    const struct Case {
        std::string bytes, nome;
        std::string error; // the whole message, or a part of it when `inteira` is false
        bool inteira;
    } cases[] = {
        {"Consultas principais,Cliques,Impressões,CTR,Posição\ncamiseta azul,120,3400,0.035,4.2\n",
         "Consultas.csv",
         "O arquivo Consultas.csv nao tem a coluna de paginas (colunas encontradas: Consultas "
         "principais, Cliques, Impressoes, CTR, Posicao). " +
             exportar,
         true},
        {"Dispositivo,Cliques,Impressões,CTR,Posição\nCelular,800,20000,0.04,7.1\n"
         "Computador,300,9000,0.033,6.2\n",
         "Dispositivos.csv",
         "O arquivo Dispositivos.csv nao tem a coluna de paginas (colunas encontradas: "
         "Dispositivo, Cliques, Impressoes, CTR, Posicao). " +
             exportar,
         true},
        {"Páginas principais,Cliques,Impressões\n", "Paginas.csv",
         "O arquivo Paginas.csv tem a coluna de paginas, mas nenhuma linha com pagina "
         "(colunas encontradas: Paginas principais, Cliques, Impressoes). " +
             exportar,
         true},
        {pptx::gerar_pptx_ruptura(CLIENTE, vazio, "VTEX"), "Ruptura.pptx",
         "O arquivo Ruptura.pptx nao tem nenhuma tabela: nao e uma planilha exportada do Search "
         "Console. " +
             exportar,
         true},
        {"isto nao e um xlsx", "export.xlsx",
         "Nao foi possivel ler o arquivo \"export.xlsx\": ele nao e uma planilha .xlsx valida",
         false},
        {ruptura::montar_excel_ruptura(CLIENTE, vazio, 5, "VTEX"), "Loja_Ruptura_Estoque.xlsx",
         "O arquivo Loja_Ruptura_Estoque.xlsx nao tem a coluna de paginas (colunas encontradas: #, "
         "Pagina / Produto, Tipo, Categoria,",
         false},
    };
    // Drops whatever the simulator has recorded so far, so that the final check sees only requests
    // caused by the forms below.
    sim->server().clear_requests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nome);
        auto r = post_form({{"client", CLIENTE, "", ""},
                            {"gsc", c.bytes, c.nome, ""},
                            {"ga", ga_csv(), "ga.csv", "text/csv"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        const Json j = body_json(r);
        const std::string msg = j.value("error", "");
        // `rfind(c.error, 0)` can match only at position 0, which makes it a test for the start of
        // the message. The partial cases still have their ending checked just after.
        if (c.inteira)
            EXPECT_EQ(msg, c.error);
        else
            EXPECT_EQ(msg.rfind(c.error, 0), 0u) << msg;
        EXPECT_TRUE(msg.ends_with(exportar)) << msg;
        EXPECT_EQ(j.value("motivo", ""), "arquivo_invalido");
    }
    EXPECT_FALSE(jobs::JOBS.any_running());
    EXPECT_TRUE(sim->server().requests().empty()) << "the store was not read";
}

// An analytics file with nothing readable does not stop the analysis; it says so in the result
// and on the workbook's summary sheet.
TEST_F(RupturaRoutes, UnreadableAnalyticsFileGivesAWarningInTheResultAndTheWorkbook) {
    Parts parts = {{"client", CLIENTE, "", ""},
                   {"gsc", search_console_csv(10), "search-console.csv", "text/csv"},
                   {"ga", "Coisa,Outra\n1,2\n", "relatorio.csv", "text/csv"}};
    const std::string id = start(parts);
    Json j = wait_finished(id);
    ASSERT_EQ(j["status"], "done") << j.value("msg", "");
    const std::string aviso = "Nada foi lido do arquivo do GA relatorio.csv: ele nao tem coluna de "
                              "pagina nem de canal (colunas encontradas: Coisa, Outra). A analise "
                              "seguiu sem o GA. Exporte o relatorio Aquisicao de trafego ou "
                              "Paginas e telas do GA4.";
    EXPECT_EQ(j["resultado"]["avisos"], Json::array({aviso}));
    EXPECT_GT(j["resultado"]["resumo"]["cliques_pdp_total"].get<double>(), 0)
        << "the Search Console demand is still read";

    // The status and the structured answer are checked before the skip macro, so they are covered
    // even where the workbook's cells cannot be read.
    RawAnswer x = raw_get(port, "/api/download/ruptura/" + id);
    ASSERT_EQ(x.status, 200);
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const Json livro = reports::testing::read_xlsx(x.body);
    const Json &resumo = reports::testing::sheet(livro, "Resumo");
    // below the periods, the stock read time and the traffic's source
    EXPECT_EQ(reports::testing::value(resumo, "A8"), "Fonte do trafego (Search Console / GA)");
    // The cells are fixed positions, so a row added higher up on the summary sheet moves the
    // warnings and these addresses have to follow.
    EXPECT_EQ(reports::testing::value(resumo, "A10"), "AVISOS DA LEITURA DOS ARQUIVOS");
    EXPECT_EQ(reports::testing::value(resumo, "A11"), aviso);
}

// A key or token the store refuses ends the stock read as an error, not as an empty stock.
TEST_F(RupturaRoutes, RefusedCredentialsEndTheJobAsAnError) {
    const auto &o = sim->options();
    // The client was registered with the store's original credentials, so changing them on the
    // store's side makes the job's own key and token the refused ones.
    sim->set_credentials("vtexappkey-trocada", "trocado");
    Json j = wait_finished(start(files_form()));
    // Put back before any check, because the simulator serves the rest of the suite and later
    // clients are registered with the original pair.
    sim->set_credentials(o.app_key, o.app_token);
    EXPECT_EQ(j["status"], "error");
    EXPECT_NE(
        j["msg"].get<std::string>().find("A VTEX recusou a API Key ou o API Token (HTTP 401)"),
        std::string::npos)
        << j["msg"];
}

TEST_F(RupturaRoutes, StopDuringTheStockRead) {
    sim->set_latency(0.3);
    const std::string id = start(files_form());
    Json j;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until progress passes 0.02, so that the stop arrives with the stock read under way and
    // not before it. The loop also ends if the job leaves "running" or after 10 seconds.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        j = status(id);
    } while (j["progress"].get<double>() <= 0.02 && j["status"] == "running" &&
             std::chrono::steady_clock::now() < until);
    // If the job had already ended, the 404 answers and the cancel below would not be testing a
    // running job, so the test stops here.
    ASSERT_EQ(j["status"], "running");

    // Nothing to download while it runs.
    for (const char *route : {"/api/download/ruptura/", "/api/ruptura/pptx/"}) {
        auto r = client->Get(std::string(route) + id);
        EXPECT_EQ(r->status, 404) << route;
        EXPECT_EQ(body_json(r), Json({{"error", "nao disponivel"}}));
    }
    ASSERT_EQ(client->Post("/api/job/" + id + "/cancel")->status, 200);
    j = wait_finished(id);
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(j["msg"], "Cancelado pelo usuario");
    // A cancelled job offers no partial result.
    EXPECT_FALSE(j.contains("resultado"));
}

TEST_F(RupturaRoutes, DownloadRefusalsAndTemplates) {
    for (const char *route : {"/api/download/ruptura/naoexiste", "/api/ruptura/pptx/naoexiste"}) {
        auto r = client->Get(route);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(body_json(r), Json({{"error", "nao disponivel"}}));
    }
    // The server runs on a thread of this process, so it sees the variable at once. The ids are
    // the same unknown ones as above, yet the answer changes from 404 to 400: the platform refusal
    // comes before the job lookup.
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", data_dir);
    for (const char *route : {"/api/download/ruptura/naoexiste", "/api/ruptura/pptx/naoexiste"}) {
        auto r = client->Get(route);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(body_json(r),
                  Json({{"error", "nao_suportado"},
                        {"mensagem", "Download de planilha não é suportado no Android."}}));
    }
    // The environment belongs to the process and outlives the test; left set, it would make the
    // download routes refuse in later tests. The loop above uses only EXPECT, so a failed check
    // there does not skip this line.
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");

    struct Case {
        const char *route;
        const char *name;
    } cases[] = {{"/api/template/search-console", "Modelo_Search_Console_Morvelta.xlsx"},
                 {"/api/template/analytics", "Modelo_GA_Morvelta.xlsx"}};
    for (const auto &c : cases) {
        RawAnswer r = raw_get(port, c.route);
        ASSERT_EQ(r.status, 200) << c.route;
        EXPECT_NE(r.head.find(std::string("filename=\"") + c.name + "\""), std::string::npos);
        EXPECT_NE(r.head.find("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
                  std::string::npos);
        // Compares the full list, so each template must hold exactly these two sheets, with the
        // instructions first.
        EXPECT_EQ(sheet_names(r.body), (std::vector<std::string>{"Instrucoes", "Modelo"}));
    }
    // Outside demo mode there are no demo exports.
    EXPECT_EQ(client->Get("/api/demo/ga.csv")->status, 404);
}

} // namespace
