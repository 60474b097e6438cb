// The runners against simulated stores on loopback, with a callback that records every
// progress call: the stages' order, the fixed progress slices and the real e-mail stage.

#include "common/tests/support.h"
#include "fakes/shopify_simulator.h"
#include "fakes/vtex_simulator.h"
#include "fakes/woocommerce_simulator.h"
#include "jobs/order_reports.h"
#include "net/time.h"
#include "reports/vocabulary.h"

#include <asio/io_context.hpp>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace morvelta;
using namespace morvelta::jobs;

namespace {

struct Call {
    std::optional<std::string> msg;
    std::optional<double> pct;
};

/// Runs `runner` as the job pattern does (its own loop, the job's callback), recording calls.
template <class F> auto run_recorded(std::vector<Call> &calls, F runner) {
    asio::io_context loop;
    net::install_sleeper(loop, std::make_shared<net::FakeSleeper>()); // waits pass at once
    const std::string id = "teste";
    ProgressCallback cb = [&](std::optional<std::string> m, std::optional<double> p) {
        calls.push_back({std::move(m), p});
    };
    JobContext job{id, loop, cb};
    return runner(job);
}

bool starts_with(const std::optional<std::string> &s, const std::string &prefix) {
    return s && s->rfind(prefix, 0) == 0;
}

class VtexRunners : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        simulador::VtexStoreOptions opt;
        opt.seed = 11;
        opt.orders = 40;
        opt.skus = 8;
        opt.period_from = "2024-02-27";
        opt.period_to = "2024-03-02";
        sim = new fakes::VtexSimulator(opt);
        sim->start();
        morvelta::test_support::set_env("MORVELTA_VTEX_BASE_URL", sim->base_url());
    }
    static void TearDownTestSuite() {
        morvelta::test_support::unset_env("MORVELTA_VTEX_BASE_URL");
        delete sim;
    }

    static ClientRecord client() {
        ClientRecord c;
        c.id = 1;
        c.nome = "Loja Teste";
        c.platform = "vtex";
        const auto &o = sim->options();
        c.credentials = {{"account", o.account}, {"key", o.app_key}, {"token", o.app_token}};
        return c;
    }

    /// Index of the first call whose message is `msg`, or calls.size().
    static std::size_t index_of(const std::vector<Call> &calls, const std::string &msg) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].msg == msg)
                return i;
        return calls.size();
    }

    static fakes::VtexSimulator *sim;
};
fakes::VtexSimulator *VtexRunners::sim = nullptr;

} // namespace

TEST_F(VtexRunners, ComparisonSlicesAndPrefixes) {
    std::vector<Call> calls;
    auto r = run_recorded(calls, [](JobContext &job) {
        return run_comparison(job, client(), "2024-02-27", "2024-02-29", "2024-03-01",
                              "2024-03-02");
    });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].msg, "Periodo A...");
    EXPECT_EQ(calls[0].pct, 0.02);
    const std::size_t b = index_of(calls, "Periodo B...");
    const std::size_t e = index_of(calls, "Buscando emails reais...");
    ASSERT_LT(b, e);
    ASSERT_LT(e, calls.size());
    EXPECT_EQ(calls[b].pct, 0.46);
    EXPECT_EQ(calls[e].pct, 0.92);

    struct Slice {
        std::size_t from, to;
        std::string prefix;
        double lo, hi;
    };
    for (const Slice &s : {Slice{1, b, "[A] ", 0.0, 0.45}, Slice{b + 1, e, "[B] ", 0.46, 0.91},
                           Slice{e + 1, calls.size(), "Emails (Master Data): ", 0.92, 0.99}}) {
        ASSERT_LT(s.from, s.to) << s.prefix << " has no calls";
        for (std::size_t i = s.from; i < s.to; ++i) {
            if (calls[i].msg) {
                EXPECT_TRUE(starts_with(calls[i].msg, s.prefix)) << *calls[i].msg;
            }
            if (calls[i].pct) {
                EXPECT_GE(*calls[i].pct, s.lo - 1e-9) << i;
                EXPECT_LE(*calls[i].pct, s.hi + 1e-9) << i;
            }
        }
    }
    EXPECT_EQ(calls.back().pct, 0.99);

    // The store's own end fractions (0.25 after the order list, 0.6 after the details) land
    // where each slice maps them.
    auto last_pct = [&](const std::string &prefix, const std::string &contains) {
        std::optional<double> p;
        for (const Call &k : calls)
            if (starts_with(k.msg, prefix) && k.msg->find(contains) != std::string::npos)
                p = k.pct;
        return p;
    };
    EXPECT_NEAR(last_pct("[A] ", "pedidos extraidos").value_or(-1), 0.25 * 0.35, 1e-9);
    EXPECT_NEAR(last_pct("[A] Detalhes: ", "/").value_or(-1), 0.35 + 0.6 * 0.1, 1e-9);
    EXPECT_NEAR(last_pct("[B] ", "pedidos extraidos").value_or(-1), 0.46 + 0.25 * 0.35, 1e-9);
    EXPECT_NEAR(last_pct("[B] Detalhes: ", "/").value_or(-1), 0.81 + 0.6 * 0.1, 1e-9);

    // One e-mail look-up for both periods: each user id read once.
    const auto reads = sim->server().requests_matching(simulador::VTEX_MASTER_DATA_RE);
    std::set<std::string> ids;
    for (const auto &d : r->a.utms)
        ids.insert(d.second.user_id);
    for (const auto &d : r->b.utms)
        ids.insert(d.second.user_id);
    ids.erase("");
    EXPECT_EQ(reads.size(), ids.size());

    ASSERT_EQ(r->serie_a.size(), 3u); // 2024 is a leap year
    EXPECT_EQ(r->serie_a[2].data, "2024-02-29");
    ASSERT_EQ(r->serie_b.size(), 2u);
    EXPECT_EQ(r->client.nome, "Loja Teste");
    EXPECT_EQ(r->dfb, "2024-03-01");
}

TEST_F(VtexRunners, RealEmailBandOfEachKind) {
    struct Case {
        const char *what;
        double lo, hi;
        std::function<LegacyDetails(JobContext &)> run;
    };
    const std::vector<Case> cases = {
        {"extraction", 0.6, 0.63,
         [](JobContext &job) {
             return run_extraction(job, client(), "2024-02-27", "2024-03-02", false)->details;
         }},
        {"purchases by customer", 0.6, 0.9,
         [](JobContext &job) {
             return run_products_by_user(job, client(), "2024-02-27", "2024-03-02")->details;
         }},
        {"product sales", 0.6, 0.9,
         [](JobContext &job) {
             return run_monitor_product(job, client(), "2024-02-27", "2024-03-02", {"1"}, {})
                 ->details;
         }},
    };
    for (const Case &c : cases) {
        std::vector<Call> calls;
        LegacyDetails details = run_recorded(calls, c.run);
        std::vector<Call> emails;
        for (const Call &k : calls)
            if (starts_with(k.msg, "Emails (Master Data)"))
                emails.push_back(k);
        ASSERT_FALSE(emails.empty()) << c.what;
        for (const Call &k : emails) {
            ASSERT_TRUE(k.pct) << c.what;
            EXPECT_GE(*k.pct, c.lo) << c.what;
            EXPECT_LE(*k.pct, c.hi) << c.what;
        }
        EXPECT_EQ(emails.back().pct, c.hi) << c.what;

        int real = 0;
        for (const auto &[id, d] : details) {
            auto it = sim->store().real_emails().find(d.user_id);
            if (it != sim->store().real_emails().end() && !it->second.empty()) {
                EXPECT_EQ(d.email, it->second) << c.what << " " << id;
                ++real;
            }
        }
        EXPECT_GT(real, 0) << c.what;
    }
}

TEST_F(VtexRunners, ExtractionReadsStockAfterTheEmails) {
    std::vector<Call> calls;
    auto r = run_recorded(calls, [](JobContext &job) {
        return run_extraction(job, client(), "2024-03-01", "2024-03-01", true);
    });
    EXPECT_EQ(r->stock.size(), sim->store().expected_stock().size());
    std::size_t last_email = 0, first_catalogue = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (starts_with(calls[i].msg, "Emails (Master Data)"))
            last_email = i;
        if (starts_with(calls[i].msg, "Buscando catalogo") && first_catalogue == calls.size())
            first_catalogue = i;
    }
    EXPECT_LT(last_email, first_catalogue);
    EXPECT_EQ(r->df, "2024-03-01");
}

TEST(OtherPlatformRunners, NoRealEmailStageOutsideVtex) {
    fakes::ShopifySimulator shop;
    shop.start();
    ClientRecord c;
    c.id = 2;
    c.nome = "Loja Shopify";
    c.platform = "shopify";
    c.credentials = {{"shop_domain", shop.shop_domain()}, {"access_token", "shpat_simulado"}};

    std::vector<Call> calls;
    auto r = run_recorded(calls, [&](JobContext &job) {
        return run_monitor_product(job, c, "2024-03-01", "2024-03-31", {}, {"nao-existe"});
    });
    EXPECT_FALSE(r->orders.empty());
    EXPECT_EQ(r->details.size(), r->orders.size());
    EXPECT_EQ(r->figures.total_compras, 0);
    EXPECT_EQ(r->figures.rec_capt, 0.0);
    for (const Call &k : calls) {
        EXPECT_FALSE(starts_with(k.msg, "Emails")) << *k.msg;
    }
}

TEST_F(VtexRunners, ComparisonCountsFailedEmailsPerPeriod) {
    // every Master Data look-up fails after all its attempts
    sim->fail("/api/dataentities/CL/search", 100000, 503);
    std::vector<Call> calls;
    auto r = run_recorded(calls, [](JobContext &job) {
        return run_comparison(job, client(), "2024-02-27", "2024-02-28", "2024-02-28",
                              "2024-03-02");
    });
    sim->clear_faults();
    const auto users_of = [](const LegacyDetails &details) {
        std::set<std::string> users;
        for (const auto &[id, d] : details)
            if (!d.user_id.empty())
                users.insert(d.user_id);
        return static_cast<std::int64_t>(users.size());
    };
    ASSERT_GT(users_of(r->a.utms), 0);
    EXPECT_EQ(r->cobertura_a.falhas_emails, users_of(r->a.utms));
    EXPECT_EQ(r->cobertura_b.falhas_emails, users_of(r->b.utms));
    EXPECT_EQ(r->cobertura_a.lidos, static_cast<std::int64_t>(r->a.orders.size()));
    EXPECT_EQ(r->cobertura_b.total_plataforma, static_cast<std::int64_t>(r->b.orders.size()));

    // a later read without faults starts from nothing
    auto ok = run_recorded(calls, [](JobContext &job) {
        return run_products_by_user(job, client(), "2024-02-27", "2024-02-28");
    });
    EXPECT_EQ(ok->cobertura.falhas_emails, 0);
}

TEST(OtherPlatformRunners, ChannelsFollowTheAttributionOfShopifyAndWooCommerce) {
    fakes::ShopifySimulator shop;
    shop.start();
    fakes::WooCommerceSimulator woo;
    woo.start();
    ClientRecord s{.id = 3, .nome = "Loja Shopify", .platform = "shopify"};
    s.credentials = {{"shop_domain", shop.shop_domain()}, {"access_token", "shpat_simulado"}};
    ClientRecord w{.id = 4, .nome = "Loja Woo", .platform = "woocommerce"};
    w.credentials = {{"site_url", woo.site_url()},
                     {"consumer_key", "ck_simulado"},
                     {"consumer_secret", "cs_simulado"}};
    // the orders that carry no attribution in each store
    std::int64_t shop_plain = 0, woo_plain = 0;
    for (const auto &o : shop.orders())
        shop_plain += o.value("landing_site", "/").find("utm_") == std::string::npos;
    for (const auto &o : woo.orders())
        woo_plain += o.value("meta_data", Json::array()).empty();

    for (const auto &store : {std::pair{s, shop_plain}, std::pair{w, woo_plain}}) {
        const ClientRecord &client = store.first;
        const std::int64_t plain = store.second;
        std::vector<Call> calls;
        auto r = run_recorded(calls, [&](JobContext &job) {
            return run_products_by_user(job, client, "2024-03-01", "2024-03-31");
        });
        std::map<std::string, std::int64_t> channels;
        for (const auto &[id, d] : r->details)
            ++channels[std::string(reports::canal_vtex(d.s, d.m))];
        EXPECT_EQ(channels["Direto"], plain) << client.platform.value();
        EXPECT_GT(plain, 0);
        for (const char *c : {"Paid Search", "Organic Social", "Email / CRM", "Paid Social"})
            EXPECT_GT(channels[c], 0) << c << " " << client.platform.value();
        // the decoded campaign reaches the details as the store wrote it
        bool campaign = false;
        for (const auto &[id, d] : r->details)
            campaign = campaign || d.c == "verão 2024";
        EXPECT_TRUE(campaign) << client.platform.value();
    }
}
