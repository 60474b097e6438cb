#include "common/tests/support.h"
#include "ruptura/leitores.h"
#include "simulador/demo_exports.h"
#include "simulador/detail/store_seed.h"
#include "simulador/vtex_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace morvelta::simulador;
using nlohmann::json;

namespace {

const VtexStore &demo_store() {
    static const VtexStore store(demo_store_options());
    return store;
}

// The workbook as an independent reader (openpyxl) sees it: sheet name -> rows of values.
json read_with_openpyxl(const std::string &bytes) {
    const morvelta::test_support::TempDir dir;
    const std::string path = dir.write("demo.xlsx", bytes).string();
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string cmd =
        python +
        " -c \"import json, sys, openpyxl; wb = openpyxl.load_workbook(sys.argv[1]); "
        "print(json.dumps({'order': wb.sheetnames, 'sheets': {ws.title: [list(r) for r "
        "in ws.iter_rows(values_only=True)] for ws in wb}}))\" '" +
        path + "'";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    std::array<char, 65536> buf;
    for (std::size_t n; p && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
        out.append(buf.data(), n);
    const int rc = p ? ::pclose(p) : -1;
    if (rc != 0)
        throw std::runtime_error("openpyxl could not read the workbook: " + out);
    return json::parse(out);
}

// The path of a Search Console address: the site, the query and a trailing "/" dropped.
std::string path_of(const std::string &address) {
    std::string path = address.substr(std::string(DEMO_SITE).size());
    path = path.substr(0, path.find('?'));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

bool is_product_page(const std::string &path) {
    return path.size() > 2 && path.compare(path.size() - 2, 2, "/p") == 0;
}

} // namespace

TEST(DemoStore, CatalogueHasProductPagesCategoriesAndEveryStockBand) {
    const VtexStore &store = demo_store();
    std::map<std::string, int> bands; // SKUs per stock band, "unlimited" beside them
    int partial = 0, total = 0, with_page = 0;
    std::set<std::string> departments;
    for (const auto &p : store.products()) {
        int counted = 0, zero = 0;
        for (int idx : p.skus) {
            const VtexSkuTruth &s = store.skus()[static_cast<std::size_t>(idx)];
            if (s.is_kit || s.price <= 0)
                continue;
            const std::int64_t q = s.available();
            const std::string band = s.unlimited() ? "unlimited"
                                     : q == 0      ? "0"
                                     : q == 1      ? "1"
                                     : q <= 5      ? "2-5"
                                     : q <= 10     ? "6-10"
                                                   : "above 10";
            ++bands[band];
            if (!s.unlimited()) {
                ++counted;
                zero += q == 0;
            }
        }
        partial += zero > 0 && zero < counted;
        total += counted > 0 && zero == counted;
        with_page += !p.link_text.empty();
        if (!p.categories.empty())
            departments.insert(p.categories.back());
    }
    for (const char *band : {"0", "1", "2-5", "6-10", "above 10"})
        EXPECT_GE(bands[band], 10) << "band " << band;
    EXPECT_GE(bands["unlimited"], 2);
    EXPECT_LT(bands["unlimited"], bands["0"]) << "only a few unlimited SKUs";
    EXPECT_GE(partial, 10) << "products with some SKUs at 0 and others in stock";
    EXPECT_GE(total, 5) << "products with every SKU at 0";
    EXPECT_GE(with_page, static_cast<int>(store.products().size()) * 9 / 10);
    EXPECT_GE(departments.size(), 3u);

    // The catalogue search gives each product its page address ending in /p.
    const json first = json::parse(store.search_json(0, 0)).at(0);
    EXPECT_EQ(
        first.at("link").get<std::string>().substr(first.at("link").get<std::string>().size() - 2),
        "/p");
    EXPECT_FALSE(first.at("categories").empty());
}

TEST(DemoExports, SearchConsoleWorkbookHasTheExportSheetsAndTheCataloguePages) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    const VtexStore &store = demo_store();
    const std::string bytes = demo_search_console_xlsx(store);
    EXPECT_EQ(bytes, demo_search_console_xlsx(store)) << "the same store gives the same bytes";
    const json book = read_with_openpyxl(bytes);
    EXPECT_EQ(book.at("order"),
              json({"Gráfico", "Consultas", "Páginas", "Países", "Dispositivos", "Filtros"}));
    const json &queries = book.at("sheets").at("Consultas");
    EXPECT_EQ(queries.at(0).at(0), "Principais consultas");
    EXPECT_GE(queries.size(), 6u);
    EXPECT_EQ(book.at("sheets").at("Gráfico").at(1).at(0), "2025-01-01");
    EXPECT_EQ(book.at("sheets").at("Gráfico").size(), 32u) << "a header and 31 days";

    const json &pages = book.at("sheets").at("Páginas");
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages.at(0), json({"Páginas principais", "Cliques", "Impressões", "CTR", "Posição"}));

    std::set<std::string> catalogue, departments, at_risk;
    for (const auto &p : store.products()) {
        const std::string path = "/" + p.link_text + "/p";
        catalogue.insert(path);
        for (const auto &c : p.categories) // "/Roupas/Camisetas/" -> "roupas"
            departments.insert(detail::slug(c.substr(1, c.find('/', 1) - 1)));
        for (int idx : p.skus) {
            const auto &s = store.skus()[static_cast<std::size_t>(idx)];
            if (!s.is_kit && s.price > 0 && !s.unlimited() && s.available() == 0)
                at_risk.insert(path);
        }
    }
    const auto &outside = demo_pages_outside_catalogue();
    int products = 0, products_outside = 0, categories = 0, risky = 0;
    bool home = false;
    double previous = 1e18;
    for (std::size_t i = 1; i < pages.size(); ++i) {
        const json &row = pages.at(i);
        SCOPED_TRACE(row.dump());
        const std::string address = row.at(0).get<std::string>();
        ASSERT_EQ(address.rfind(std::string(DEMO_SITE) + "/", 0), 0u) << "full address";
        const double clicks = row.at(1).get<double>(), impressions = row.at(2).get<double>();
        EXPECT_LE(clicks, previous) << "most clicked first";
        previous = clicks;
        EXPECT_GE(impressions, clicks);
        EXPECT_NEAR(row.at(3).get<double>(), impressions > 0 ? clicks / impressions : 0, 1e-9);
        EXPECT_GE(row.at(4).get<double>(), 1.0);

        const std::string path = path_of(address);
        const bool known_outside = std::find(outside.begin(), outside.end(), path) != outside.end();
        if (is_product_page(path)) {
            EXPECT_TRUE(catalogue.count(path) || known_outside) << path;
            products += catalogue.count(path) > 0;
            products_outside += known_outside;
            risky += at_risk.count(path) > 0;
        } else if (!path.empty() && departments.count(path.substr(1, path.find('/', 1) - 1))) {
            ++categories;
        }
        home |= path.empty();
    }
    EXPECT_GE(products, 20);
    EXPECT_GE(risky, 5) << "sought products with SKUs at 0";
    EXPECT_GE(products_outside, 1);
    EXPECT_GE(categories, 4);
    EXPECT_TRUE(home);
}

TEST(DemoExports, GaCsvHasThePeriodCommentsThenTheChannelTable) {
    const std::string csv = demo_ga_csv(demo_store());
    EXPECT_EQ(csv, demo_ga_csv(demo_store()));
    std::vector<std::string> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto blank = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(blank, lines.end());
    const std::vector<std::string> comments(lines.begin(), blank);
    for (const auto &c : comments)
        EXPECT_EQ(c.rfind('#', 0), 0u) << c;
    EXPECT_EQ(std::count(comments.begin(), comments.end(), "# Data de início: 20250101"), 1);
    EXPECT_EQ(std::count(comments.begin(), comments.end(), "# Data de término: 20250131"), 1);
    ASSERT_GT(lines.end() - blank, 3);
    EXPECT_EQ(*(blank + 1), "Grupo principal de canais da sessão (Grupo de canais padrão),Sessões,"
                            "Usuários ativos,Receita total,Taxa de engajamento");
    double previous = 1e18;
    std::vector<std::string> channels;
    for (auto it = blank + 2; it != lines.end(); ++it) {
        SCOPED_TRACE(*it);
        std::vector<std::string> cells;
        std::istringstream row(*it);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        ASSERT_EQ(cells.size(), 5u);
        channels.push_back(cells[0]);
        std::size_t used = 0;
        const double sessions = std::stod(cells[1], &used);
        EXPECT_EQ(used, cells[1].size());
        EXPECT_LE(sessions, previous) << "most sessions first";
        previous = sessions;
        EXPECT_LE(std::stod(cells[2]), sessions) << "users";
        EXPECT_GT(std::stod(cells[3]), 0) << "revenue";
        const double engagement = std::stod(cells[4]);
        EXPECT_TRUE(engagement > 0 && engagement < 1) << engagement;
    }
    EXPECT_EQ(channels.front(), "Organic Search");
    EXPECT_EQ(channels.size(), 8u);
    EXPECT_EQ(csv.back(), '\n');
}

namespace {

// Each language's exports read back by the stock-out readers as a user would upload them: every
// sought page with a path, the clicks and sessions the demo drew, the period asked for, and the
// "(not set)" landing page skipped and told.
TEST(DemoExports, BothLanguagesReadBackWithTheirPeriod) {
    const VtexStore &store = demo_store();
    const DemoExportPeriod period{"2026-11-05", "2026-12-04"};
    const auto pages = demo_sought_pages(store);
    double clicks = 0;
    std::size_t with_path = 0;
    for (const auto &p : pages)
        if (!p.key.empty()) {
            clicks += p.clicks;
            ++with_path;
        }
    for (const DemoLanguage language : {DemoLanguage::Portuguese, DemoLanguage::English}) {
        const bool en = language == DemoLanguage::English;
        SCOPED_TRACE(en ? "English" : "Portuguese");
        const auto sc = morvelta::ruptura::ler_planilha_busca(
            demo_search_console_xlsx(store, period, language), "sc.xlsx");
        ASSERT_EQ(sc.linhas.size(), with_path);
        double lidos = 0;
        for (const auto &l : sc.linhas)
            lidos += l.cliques;
        EXPECT_EQ(lidos, clicks);
        EXPECT_EQ(sc.periodo, "05/11/2026 a 04/12/2026") << "from the filters sheet, last";

        const auto ga = morvelta::ruptura::ler_arquivo_analytics(
            demo_ga_csv(store, period, language), "ga.csv");
        EXPECT_EQ(ga.periodo, "05/11/2026 a 04/12/2026");
        if (en) {
            EXPECT_TRUE(ga.por_canal.empty());
            EXPECT_EQ(ga.por_pagina.size(), with_path) << "rows after the (not set) one count";
            ASSERT_EQ(ga.avisos.size(), 1u);
            EXPECT_NE(ga.avisos[0].find("1 linha do arquivo do GA ga.csv sem pagina"),
                      std::string::npos)
                << ga.avisos[0];
        } else {
            EXPECT_EQ(ga.por_canal.size(), demo_channels(store).size());
            EXPECT_EQ(ga.por_canal.at(0).sessoes, demo_channels(store).at(0).sessions);
            EXPECT_TRUE(ga.avisos.empty());
        }
    }
}

TEST(DemoExports, PeriodIsTheThirtyDaysBeforeTodayInBrasilia) {
    // 02:00 UTC on 10 April is still 9 April in Brasilia
    const auto noite =
        std::chrono::sys_days{std::chrono::year{2025} / 4 / 10} + std::chrono::hours(2);
    const DemoExportPeriod p = demo_export_period(noite);
    EXPECT_EQ(p.first_day, "2025-03-10");
    EXPECT_EQ(p.last_day, "2025-04-08");
}

} // namespace
