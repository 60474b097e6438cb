// The orders workbook of a Magento and a WooCommerce store as a user gets it, from the
// extraction job against the simulated stores: the same workbook whatever the machine's time
// zone, with Brasilia times, and the stock sheet marking the units whose stock was not read.

#include "common/tests/support.h"
#include "fakes/magento_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/order_reports.h"
#include "model/json_fields.h"
#include "net/time.h"
#include "reports/order_reports.h"
#include "reports/tests/xlsx_reader.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <date/date.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace morvelta;
using namespace morvelta::jobs;
using namespace morvelta::reports::testing;

namespace {

std::shared_ptr<const ExtractionResults> extract(const ClientRecord &client) {
    asio::io_context loop;
    net::install_sleeper(loop, std::make_shared<net::FakeSleeper>()); // waits pass at once
    const std::string id = "teste";
    const ProgressCallback cb = [](std::optional<std::string>, std::optional<double>) {};
    JobContext job{id, loop, cb};
    return run_extraction(job, client, "2024-03-01", "2024-03-31", true);
}

/// The machine's time zone for the life of the object.
class MachineZone {
  public:
    explicit MachineZone(const char *tz) {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        morvelta::test_support::set_env("TZ", tz);
        ::tzset();
    }
    ~MachineZone() {
        if (m_old)
            morvelta::test_support::set_env("TZ", *m_old);
        else
            morvelta::test_support::unset_env("TZ");
        ::tzset();
    }
    MachineZone(const MachineZone &) = delete;
    MachineZone &operator=(const MachineZone &) = delete;

  private:
    std::optional<std::string> m_old;
};

/// A UTC time "YYYY-MM-DD HH:MM:SS" (or with "T") as the workbook shows it in Brasilia time,
/// three hours behind: "dd/mm/yyyy hh:mm".
std::string brasilia_of_utc(const std::string &utc) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (std::sscanf(utc.c_str(), "%d-%d-%d%*c%d:%d", &y, &mo, &d, &h, &mi) != 5)
        return "unreadable: " + utc;
    const auto t = date::sys_days{date::year{y} / mo / d} + std::chrono::hours{h - 3} +
                   std::chrono::minutes{mi};
    return date::format("%d/%m/%Y %H:%M", t);
}

struct Store {
    ClientRecord client;
    std::string label;                        // the platform's label, in the sheet names
    std::map<std::string, std::string> utc;   // order id -> its creation in UTC
    std::map<std::string, std::string> local; // order id -> the site's own clock (Woo)
};

} // namespace

TEST(PlatformWorkbooks, SameWorkbookUnderTwoMachineZonesWithBrasiliaTimes) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    fakes::MagentoSimulator magento;
    magento.start();
    fakes::WooCommerceSimulator woo; // its site clock is Manaus's, UTC-4
    woo.start();
    std::vector<Store> stores(2);
    stores[0].client = {.id = 1, .nome = "Loja Magento", .platform = "magento"};
    stores[0].client.credentials = {{"base_url", magento.base_url()},
                                    {"access_token", "mag_simulado"}};
    stores[0].label = "Magento";
    for (const auto &o : magento.orders())
        stores[0].utc[json_text(o["entity_id"])] = o["created_at"];
    stores[1].client = {.id = 2, .nome = "Loja Woo", .platform = "woocommerce"};
    stores[1].client.credentials = {{"site_url", woo.site_url()},
                                    {"consumer_key", "ck_simulado"},
                                    {"consumer_secret", "cs_simulado"}};
    stores[1].label = "WooCommerce";
    for (const auto &o : woo.orders()) {
        stores[1].utc[json_text(o["id"])] = o["date_created_gmt"];
        stores[1].local[json_text(o["id"])] = o["date_created"];
    }

    std::vector<std::vector<json>> books; // per zone, per store
#ifdef _WIN32
    // The C runtime of Windows reads only the "NAMEoffset" form of TZ.
    for (const char *zone : {"UTC0", "BRT3"}) {
#else
    for (const char *zone : {"UTC", "America/Sao_Paulo"}) {
#endif
        MachineZone z(zone);
        std::vector<std::string> files;
        for (const Store &s : stores) {
            const auto r = extract(s.client);
            ASSERT_FALSE(r->orders.empty()) << s.label;
            files.push_back(reports::build_excel(s.client.nome, r->orders, r->details, r->stock,
                                                 r->df, r->dt, s.label, fixed_now));
        }
        books.push_back(read_xlsx(files));
    }

    for (std::size_t i = 0; i < stores.size(); ++i) {
        const Store &s = stores[i];
        SCOPED_TRACE(s.label);
        const json &orders = sheet(books[0][i], s.label + " - Pedidos");
        EXPECT_EQ(orders, sheet(books[1][i], s.label + " - Pedidos"))
            << "the machine's zone changes nothing";
        EXPECT_EQ(sheet(books[0][i], "Estoque Completo"), sheet(books[1][i], "Estoque Completo"));
        // every order's time is its UTC instant in Brasilia time, never the site's own clock
        std::size_t checked = 0;
        for (int row = 3; !text(orders, ref(1, row)).empty(); ++row) {
            const std::string id = text(orders, ref(1, row));
            if (id == "TOTAL")
                break;
            ASSERT_TRUE(s.utc.count(id)) << id;
            EXPECT_EQ(text(orders, ref(2, row)), brasilia_of_utc(s.utc.at(id))) << id;
            if (s.local.count(id)) {
                EXPECT_NE(text(orders, ref(2, row)), brasilia_of_utc(s.local.at(id))) << id;
            }
            ++checked;
        }
        EXPECT_GT(checked, 20u);
    }
}

// A unit whose stock the store could not serve: counted in the coverage, marked in the job's
// stock list and in the stock sheet, where it shows no quantity rather than a 0.
TEST(PlatformWorkbooks, StockSheetMarksTheUnitsWhoseStockWasNotRead) {
    MORVELTA_SKIP_WITHOUT_OUTSIDE_READERS();
    fakes::MagentoSimulator magento(
        fakes::MagentoSimulatorOptions{.product_count = 9, .multi_source = false});
    magento.start();
    // a simple product whose stock item the store cannot serve
    std::string sku;
    for (const auto &p : magento.products())
        if (p["type_id"] == "simple" && json_number(p["price"]) > 0) {
            sku = p["sku"];
            break;
        }
    ASSERT_FALSE(sku.empty());
    magento.set_unreadable_stock({sku});
    ClientRecord client{.id = 1, .nome = "Loja Magento", .platform = "magento"};
    client.credentials = {{"base_url", magento.base_url()}, {"access_token", "mag_simulado"}};
    const auto r = extract(client);

    EXPECT_EQ(r->cobertura.falhas_estoque, 1);
    std::size_t marked = 0;
    for (const auto &s : r->stock) {
        EXPECT_EQ(s.estoque_nao_lido, s.referencia == sku) << s.referencia;
        if (s.estoque_nao_lido) {
            ++marked;
            EXPECT_EQ(s.qtd, 0);
            EXPECT_FALSE(s.unlimited);
        }
    }
    EXPECT_EQ(marked, 1u);
    Json status;
    r->add_status_keys(status);
    std::size_t in_json = 0;
    for (const auto &s : status.at("stock"))
        in_json += s.value("estoque_nao_lido", false);
    EXPECT_EQ(in_json, 1u) << "the page gets the mark too";

    const json book = read_xlsx(reports::build_excel(client.nome, r->orders, r->details, r->stock,
                                                     r->df, r->dt, "Magento", fixed_now));
    const json &sh = sheet(book, "Estoque Completo");
    EXPECT_NE(text(sh, "A1").find("1 sem leitura de estoque"), std::string::npos) << text(sh, "A1");
    EXPECT_NE(text(sh, "A2").find("Estoque nao lido"), std::string::npos) << text(sh, "A2");
    // the unread unit comes last, after every unit with a number
    int last = 4;
    while (!text(sh, ref(1, last + 1)).empty())
        ++last;
    EXPECT_EQ(text(sh, ref(3, last)), sku);
    EXPECT_EQ(text(sh, ref(9, last)), "\u2014");
    EXPECT_EQ(text(sh, ref(10, last)), "Estoque nao lido");
    for (int row = 4; row < last; ++row) {
        EXPECT_NE(text(sh, ref(10, row)), "Estoque nao lido") << row;
    }
}
