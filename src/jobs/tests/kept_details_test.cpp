// The kept order details against the simulated stores of the four platforms: a repeated report
// takes the details of unchanged orders from the client's store and reads from the platform
// only the new or changed ones; saving the client with other credentials drops the store;
// `ler_tudo` reads everything; a damaged store never fails a report. And the workbooks of a
// run from the store equal those of a run without it, part by part.

#include "common/clock.h"
#include "common/tests/support.h"
#include "fakes/magento_simulator.h"
#include "fakes/shopify_simulator.h"
#include "fakes/vtex_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/order_reports.h"
#include "model/json.h"
#include "model/json_fields.h"
#include "net/time.h"
#include "reports/order_reports.h"
#include "reports/tests/xlsx_reader.h"
#include "store/clients.h"
#include "store/db.h"
#include "store/detail_store.h"

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zip.h>

using namespace morvelta;
using namespace morvelta::jobs;

namespace fs = std::filesystem;

namespace {

const ProgressCallback QUIET = [](std::optional<std::string>, std::optional<double>) {};

std::shared_ptr<const ExtractionResults> extract(const ClientRecord &client, const std::string &df,
                                                 const std::string &dt, bool ler_tudo = false) {
    asio::io_context loop;
    net::install_sleeper(loop, std::make_shared<net::FakeSleeper>()); // waits pass at once
    const std::string id = "teste";
    JobContext job{id, loop, QUIET};
    return run_extraction(job, client, df, dt, false, ler_tudo);
}

std::shared_ptr<const ProductsByUserResults> products(const ClientRecord &client,
                                                      const std::string &df, const std::string &dt,
                                                      bool ler_tudo = false) {
    asio::io_context loop;
    net::install_sleeper(loop, std::make_shared<net::FakeSleeper>());
    const std::string id = "teste";
    JobContext job{id, loop, QUIET};
    return run_products_by_user(job, client, df, dt, ler_tudo);
}

/// A data folder with its client store for the life of the test; reports keep nothing once it
/// ends.
class DataFolder {
  public:
    DataFolder() {
        morvelta::test_support::set_env("XDG_CONFIG_HOME", m_dir.path() / "config");
        store::set_paths(m_dir.path(), m_dir.path());
        store::init_db();
    }
    ~DataFolder() {
        store::set_paths({}, {});
        morvelta::test_support::unset_env("XDG_CONFIG_HOME");
    }
    DataFolder(const DataFolder &) = delete;
    DataFolder &operator=(const DataFolder &) = delete;

    /// Registers the client of `body` and returns it as the store gives it (with its id).
    ClientRecord add(const Json &body) {
        store::db_add_client(body);
        return store::load_clients().back();
    }

  private:
    morvelta::test_support::TempDir m_dir;
};

/// One platform's simulated store, with the ways a test changes it and sees what was read.
// NOLINTNEXTLINE(bugprone-exception-escape): test data; its moves may throw, as std::function's
struct Platform {
    std::string name;
    std::string df, dt;
    Json body; // the client form: nome, platform and credentials
    std::string secret_field;
    std::vector<std::string> order_ids; // of the period
    /// Makes the next report show whether it read order `id`'s detail from the platform.
    std::function<void(const std::string &id)> probe;
    /// Whether the last report read order `id`'s detail from the platform (after `probe`).
    std::function<bool(const std::string &id, const ExtractionResults &r)> was_read;
    /// Moves order `id` on to another status, as the platform's list entry then says.
    std::function<void(const std::string &id)> change_status;
};

// ---- REST stores: the detail comes with the list entry, so a kept detail shows as the old
// ---- text of an item the store renamed behind an unchanged mark.

template <class Sim>
void rename_item(Sim &sim, const std::string &id_key, const std::string &items_key,
                 const std::string &id, const std::string &new_name) {
    auto orders = sim.orders();
    for (auto &o : orders)
        if (json_text(o[id_key]) == id)
            for (auto &item : o[items_key])
                item["name"] = new_name;
    sim.set_orders(orders);
}

template <class Sim> std::vector<std::string> ids_of(Sim &sim, const std::string &id_key) {
    std::vector<std::string> out;
    for (const auto &o : sim.orders())
        out.push_back(json_text(o[id_key]));
    return out;
}

struct RestProbe {
    int serial = 0;
    std::map<std::string, std::string> expected; // id -> the name the store now has
};

template <class Sim>
void rest_platform(Platform &p, Sim &sim, const std::string &id_key, const std::string &items_key,
                   const std::shared_ptr<RestProbe> &probe) {
    p.order_ids = ids_of(sim, id_key);
    p.probe = [&sim, id_key, items_key, probe](const std::string &id) {
        const std::string name = "Renomeado " + std::to_string(++probe->serial);
        rename_item(sim, id_key, items_key, id, name);
        probe->expected[id] = name;
    };
    p.was_read = [probe](const std::string &id, const ExtractionResults &r) {
        const LegacyDetail *d = r.details.find(id);
        return d != nullptr && !d->items.empty() && d->items[0].nome == probe->expected[id];
    };
}

/// Changes the raw order `id` of `sim` with `edit` (status and its change mark).
template <class Sim>
void edit_order(Sim &sim, const std::string &id_key, const std::string &id,
                const std::function<void(Json &)> &edit) {
    auto orders = sim.orders();
    for (auto &o : orders)
        if (json_text(o[id_key]) == id)
            edit(o);
    sim.set_orders(orders);
}

const LegacyOrder *order_of(const ExtractionResults &r, const std::string &id) {
    for (const auto &o : r.orders)
        if (o.orderId == id)
            return &o;
    return nullptr;
}

std::string as_json(const ExtractionResults &r) {
    Json orders = Json::array();
    for (const auto &o : r.orders)
        orders.push_back(o);
    return Json{{"orders", orders}, {"utms", details_to_json(r.details)}}.dump();
}

/// The parts of a zip (an xlsx workbook): name -> bytes.
std::map<std::string, std::string> zip_parts(const std::string &bytes) {
    std::map<std::string, std::string> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (src == nullptr)
        throw std::runtime_error("zip source");
    zip_t *z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (z == nullptr) {
        zip_source_free(src);
        throw std::runtime_error("not a zip");
    }
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        std::string data(static_cast<std::size_t>(st.size), '\0');
        if (f == nullptr || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error(std::string("unreadable part ") + st.name);
        zip_fclose(f);
        out[st.name] = std::move(data);
    }
    zip_close(z);
    return out;
}

void expect_same_parts(const std::string &kept, const std::string &fresh, const char *what) {
    const auto a = zip_parts(kept);
    const auto b = zip_parts(fresh);
    ASSERT_FALSE(a.empty()) << what;
    std::vector<std::string> names_a, names_b;
    for (const auto &[n, _] : a)
        names_a.push_back(n);
    for (const auto &[n, _] : b)
        names_b.push_back(n);
    ASSERT_EQ(names_a, names_b) << what;
    for (const auto &[n, bytes] : a)
        EXPECT_TRUE(bytes == b.at(n)) << what << ": part " << n << " differs";
}

} // namespace

// Every platform: the first report reads every detail, the repeat only the order list; an order
// whose list entry changed is read again (with its new status); resaving the client as it was
// keeps the store, other credentials drop it; `ler_tudo` reads everything for one run.
TEST(KeptDetails, HitsChangesCredentialChangeAndBypassOnEveryPlatform) {
    fakes::VtexStoreOptions vopt;
    vopt.seed = 5;
    vopt.orders = 30;
    vopt.skus = 6;
    vopt.period_from = "2024-03-01";
    vopt.period_to = "2024-03-10";
    fakes::VtexSimulator vtex(vopt);
    vtex.start();
    morvelta::test_support::set_env("MORVELTA_VTEX_BASE_URL", vtex.base_url());
    fakes::ShopifySimulator shopify;
    shopify.start();
    fakes::WooCommerceSimulator woo;
    woo.start();
    fakes::MagentoSimulator magento;
    magento.start();

    std::vector<Platform> platforms(4);
    {
        Platform &p = platforms[0];
        p.name = "vtex";
        p.df = vopt.period_from;
        p.dt = vopt.period_to;
        p.body = {{"nome", "Loja VTEX"},
                  {"platform", "vtex"},
                  {"account", vopt.account},
                  {"key", vopt.app_key},
                  {"token", vopt.app_token}};
        p.secret_field = "token";
        for (const auto &o : vtex.store().orders())
            p.order_ids.push_back(o.orderId);
        p.probe = [&vtex](const std::string &) { vtex.server().clear_requests(); };
        p.was_read = [&vtex](const std::string &id, const ExtractionResults &) {
            return !vtex.server().requests_matching("(/[^/]+)?/api/oms/pvt/orders/" + id).empty();
        };
        p.change_status = [&vtex](const std::string &id) {
            vtex.set_order_status(id, "canceled", "2024-04-02T10:00:00.0000000+00:00");
        };
    }
    auto shopify_probe = std::make_shared<RestProbe>();
    {
        Platform &p = platforms[1];
        p.name = "shopify";
        p.df = "2024-03-01";
        p.dt = "2024-03-31";
        p.body = {{"nome", "Loja Shopify"},
                  {"platform", "shopify"},
                  {"shop_domain", shopify.shop_domain()},
                  {"access_token", "shpat_simulado"}};
        p.secret_field = "access_token";
        rest_platform(p, shopify, "id", "line_items", shopify_probe);
        p.change_status = [&shopify](const std::string &id) {
            edit_order(shopify, "id", id, [](Json &o) {
                o["cancelled_at"] = "2024-04-02T10:00:00-03:00";
                o["financial_status"] = "voided";
                o["updated_at"] = "2024-04-02T10:00:00-03:00";
            });
        };
    }
    auto woo_probe = std::make_shared<RestProbe>();
    {
        Platform &p = platforms[2];
        p.name = "woocommerce";
        p.df = "2024-03-01";
        p.dt = "2024-03-31";
        p.body = {{"nome", "Loja Woo"},
                  {"platform", "woocommerce"},
                  {"site_url", woo.site_url()},
                  {"consumer_key", "ck_simulado"},
                  {"consumer_secret", "cs_simulado"}};
        p.secret_field = "consumer_secret";
        rest_platform(p, woo, "id", "line_items", woo_probe);
        p.change_status = [&woo](const std::string &id) {
            edit_order(woo, "id", id, [](Json &o) {
                o["status"] = "cancelled";
                o["date_modified_gmt"] = "2024-04-02T13:00:00";
            });
        };
    }
    auto magento_probe = std::make_shared<RestProbe>();
    {
        Platform &p = platforms[3];
        p.name = "magento";
        p.df = "2024-03-01";
        p.dt = "2024-03-31";
        p.body = {{"nome", "Loja Magento"},
                  {"platform", "magento"},
                  {"base_url", magento.base_url()},
                  {"access_token", "mag_simulado"}};
        p.secret_field = "access_token";
        rest_platform(p, magento, "entity_id", "items", magento_probe);
        p.change_status = [&magento](const std::string &id) {
            edit_order(magento, "entity_id", id, [](Json &o) {
                o["status"] = "canceled";
                o["updated_at"] = "2024-04-02 13:00:00";
            });
        };
    }

    for (Platform &p : platforms) {
        SCOPED_TRACE(p.name);
        DataFolder data;
        ClientRecord client = data.add(p.body);
        ASSERT_GE(p.order_ids.size(), 3u);
        const std::string kept = p.order_ids[0], changed = p.order_ids[1];

        p.probe(kept);
        auto first = extract(client, p.df, p.dt);
        ASSERT_FALSE(first->orders.empty());
        EXPECT_TRUE(p.was_read(kept, *first)) << "the first report reads every detail";
        EXPECT_EQ(store::detail_store_size(client.id).pedidos,
                  static_cast<std::int64_t>(first->details.size()));

        // Hit: nothing changed in the list, so nothing is read but the list.
        p.probe(kept);
        auto second = extract(client, p.df, p.dt);
        EXPECT_FALSE(p.was_read(kept, *second)) << "an unchanged order's detail is kept";
        EXPECT_EQ(second->details.size(), first->details.size());
        EXPECT_EQ(second->orders.size(), first->orders.size());

        // Change: the order whose entry changed is read again, the others stay kept.
        p.change_status(changed);
        p.probe(changed);
        auto third = extract(client, p.df, p.dt);
        EXPECT_TRUE(p.was_read(changed, *third)) << "a changed order's detail is read again";
        ASSERT_NE(order_of(*third, changed), nullptr);
        EXPECT_EQ(order_of(*third, changed)->status, "canceled");
        EXPECT_FALSE(p.was_read(kept, *third));
        // What the store gave equals a report that read everything.
        p.probe(kept);
        auto everything = extract(client, p.df, p.dt, true);
        EXPECT_TRUE(p.was_read(kept, *everything)) << "ler_tudo reads every detail";
        // What it read is kept: the next report gives it (the renamed item included).
        auto after_bypass = extract(client, p.df, p.dt);
        EXPECT_TRUE(as_json(*after_bypass) == as_json(*everything))
            << "ler_tudo keeps what it read";

        // Saving the client as it was (another name) keeps the store.
        Json same = p.body;
        same["nome"] = "Outro nome";
        ASSERT_EQ(store::db_update_client(client.id, same), 1);
        EXPECT_TRUE(fs::exists(store::detail_store_file(client.id)));
        // Other credentials drop it (saved back to the ones the simulator takes, which are
        // other credentials again).
        Json other = p.body;
        other[p.secret_field] = "outra-credencial";
        ASSERT_EQ(store::db_update_client(client.id, other), 1);
        EXPECT_FALSE(fs::exists(store::detail_store_file(client.id)));
        ASSERT_EQ(store::db_update_client(client.id, p.body), 1);
        client = *store::client_by_id(client.id);
        p.probe(kept);
        auto after_save = extract(client, p.df, p.dt);
        EXPECT_TRUE(p.was_read(kept, *after_save)) << "after other credentials all is read";
    }
    morvelta::test_support::unset_env("MORVELTA_VTEX_BASE_URL");
}

class KeptVtex : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::VtexStoreOptions opt;
        opt.seed = 21;
        opt.orders = 60;
        opt.skus = 10;
        opt.period_from = "2024-03-01";
        opt.period_to = "2024-03-31";
        sim = std::make_unique<fakes::VtexSimulator>(opt);
        sim->start();
        morvelta::test_support::set_env("MORVELTA_VTEX_BASE_URL", sim->base_url());
        data = std::make_unique<DataFolder>();
        client = data->add({{"nome", "Loja Teste"},
                            {"platform", "vtex"},
                            {"account", opt.account},
                            {"key", opt.app_key},
                            {"token", opt.app_token}});
    }
    void TearDown() override {
        data.reset();
        morvelta::test_support::unset_env("MORVELTA_VTEX_BASE_URL");
    }
    std::size_t detail_reads() const {
        return sim->server().requests_matching(simulador::VTEX_ORDER_DETAIL_RE).size();
    }
    std::size_t email_reads() const {
        return sim->server().requests_matching(simulador::VTEX_MASTER_DATA_RE).size();
    }

    std::unique_ptr<fakes::VtexSimulator> sim;
    std::unique_ptr<DataFolder> data;
    ClientRecord client;
};

// The real e-mails of Master Data are kept with the detail: the repeat reads neither the details
// nor Master Data, and gives the same addresses.
TEST_F(KeptVtex, RepeatReadsOnlyTheListAndKeepsTheRealEmails) {
    auto first = extract(client, "2024-03-01", "2024-03-31");
    ASSERT_GT(first->details.size(), 10u);
    ASSERT_GT(email_reads(), 0u);
    sim->server().clear_requests();
    auto second = extract(client, "2024-03-01", "2024-03-31");
    EXPECT_EQ(detail_reads(), 0u);
    EXPECT_EQ(email_reads(), 0u);
    EXPECT_GT(sim->server().requests_matching(simulador::VTEX_ORDER_LIST_RE).size(), 0u);
    EXPECT_TRUE(as_json(*second) == as_json(*first));
    std::size_t real = 0;
    for (const auto &[id, d] : second->details)
        if (!d.email.empty() && sim->store().real_emails().count(d.user_id) &&
            d.email == sim->store().real_emails().at(d.user_id))
            ++real;
    EXPECT_GT(real, 0u) << "the kept details carry Master Data's addresses";
}

// The workbooks built from a run from the store equal those of a run that read everything,
// part by part, also after an order changed status between the runs; the clock is frozen so
// that the two builds may be compared byte for byte.
TEST_F(KeptVtex, WorkbooksFromTheStoreEqualFreshOnesPartByPart) {
    const auto now = reports::testing::fixed_now();
    ScopedClock frozen(std::make_shared<FakeClock>(now));
    const std::string df = "2024-03-01", dt = "2024-03-31";
    auto book = [&](const ExtractionResults &r) {
        return reports::build_excel(client.nome, r.orders, r.details, r.stock, r.df, r.dt, "VTEX",
                                    [now] { return now; });
    };
    auto people = [&](const ProductsByUserResults &r) {
        return reports::build_products_by_user_excel(client.nome, r.orders, r.details, r.df, r.dt,
                                                     [now] { return now; });
    };
    extract(client, df, dt); // fills the store
    expect_same_parts(book(*extract(client, df, dt)), book(*extract(client, df, dt, true)),
                      "orders workbook, nothing changed");

    // An order that was pending is canceled: its new detail is read, and the workbooks agree.
    std::string moved;
    for (const auto &o : sim->store().orders())
        if (o.status != "canceled" && o.status != "invoiced") {
            moved = o.orderId;
            break;
        }
    ASSERT_FALSE(moved.empty());
    sim->set_order_status(moved, "canceled", "2024-04-05T12:00:00.0000000+00:00");
    sim->server().clear_requests();
    auto from_store = extract(client, df, dt);
    EXPECT_EQ(detail_reads(), 1u) << "only the changed order is read";
    ASSERT_NE(order_of(*from_store, moved), nullptr);
    EXPECT_EQ(order_of(*from_store, moved)->status, "canceled");
    auto fresh = extract(client, df, dt, true);
    expect_same_parts(book(*from_store), book(*fresh), "orders workbook, one order changed");
    expect_same_parts(people(*products(client, df, dt)), people(*products(client, df, dt, true)),
                      "purchases-by-customer workbook");
}

// A store file that is no database, or a row that does not read back, never fails a report:
// the details come from the platform, the log says so, and the store is made anew.
TEST_F(KeptVtex, DamagedStoreIsReadFromThePlatformAndSaidInTheLog) {
    const fs::path file = store::detail_store_file(client.id);
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    ::testing::internal::CaptureStdout();
    auto r = extract(client, "2024-03-01", "2024-03-31");
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[aviso] pedidos guardados do cliente"), std::string::npos) << log;
    EXPECT_EQ(detail_reads(), r->details.size());
    EXPECT_EQ(store::detail_store_size(client.id).pedidos,
              static_cast<std::int64_t>(r->details.size()))
        << "the damaged file was replaced by a good one";

    // One row damaged inside a good file: that order alone is read again.
    {
        store::Connection conn(file);
        conn.run("UPDATE detalhes SET dados = ? WHERE order_id = ?", "1 nao comprimido",
                 r->orders.front().orderId);
    }
    sim->server().clear_requests();
    ::testing::internal::CaptureStdout();
    auto again = extract(client, "2024-03-01", "2024-03-31");
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(detail_reads(), 1u);
    EXPECT_NE(log.find("ilegiveis"), std::string::npos) << log;
    EXPECT_TRUE(as_json(*again) == as_json(*r));

    // A folder that cannot hold the file: the report still ends with every detail.
    fs::remove(file);
    fs::create_directory(file); // a folder where the file should be
    sim->server().clear_requests();
    ::testing::internal::CaptureStdout();
    auto blocked = extract(client, "2024-03-01", "2024-03-31");
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(blocked->details.size(), r->details.size());
    EXPECT_NE(log.find("[aviso] pedidos guardados"), std::string::npos) << log;
}
