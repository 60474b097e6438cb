#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "app/launcher.h"
#include "common/brt.h"
#include "common/clock.h"
#include "google_integration/config.h"
#include "model/json.h"
#include "server/routes.h"
#include "simulador/demo_exports.h"
#include "simulador/google_server.h"
#include "simulador/vtex_server.h"
#include "store/clients.h"
#include "vtex/host.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta::app {

namespace {

constexpr const char *DEMO_NOME = "Loja Demo";

/// Days of history the demo client starts with: more than the 30 days of the demo exports, so
/// the stock-out analysis of the demo can count each product's days out of stock.
constexpr int DIAS_DE_HISTORICO = 45;

/// A demo SKU's quantity `dias` days ago, ending at `atual` yesterday: a SKU at 0 today ran
/// out some days ago (from 3 to 27) after a few units; one in four of the others was out for
/// a week three weeks ago and came back; the rest sold down to today's quantity.
std::int64_t qtd_no_passado(std::int64_t atual, std::uint32_t semente, int dias) {
    if (atual == 0) {
        const int acabou = 3 + static_cast<int>(semente % 25);
        return dias <= acabou ? 0 : 1 + static_cast<std::int64_t>(semente % 6);
    }
    if (semente % 4 == 0 && dias >= 14 && dias < 21)
        return 0;
    return atual + dias / 10;
}

/// The demo store's stock over the last DIAS_DE_HISTORICO days as the first history of the demo
/// client, when it has none: the history workbook then has one column per change, and the
/// stock-out analysis of the demo estimates the sales lost on the days out of stock.
void semear_historico(std::int64_t cid, const simulador::VtexServer &sim) {
    try {
        if (agendamento::tem_historico(cid))
            return;
        std::vector<LegacyStockItem> itens;
        std::vector<std::uint32_t> sementes;
        for (const simulador::VtexStockTruth &t : sim.store().expected_stock()) {
            if (t.unlimited || t.kit_unverified)
                continue;
            const simulador::VtexSkuTruth *s = sim.store().sku(t.sku_id);
            LegacyStockItem it;
            it.sku_id = t.sku_id;
            it.qtd = t.qtd;
            if (s) {
                it.nome = s->name;
                it.referencia = s->ref;
                it.ean = s->ean;
            }
            itens.push_back(std::move(it));
            // FNV-1a of the SKU id: the same history at every start
            std::uint32_t h = 2166136261u;
            for (const char c : t.sku_id)
                h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
            sementes.push_back(h);
        }
        const std::vector<LegacyStockItem> atuais = itens;
        for (int dias = DIAS_DE_HISTORICO; dias >= 1; --dias) {
            for (std::size_t i = 0; i < itens.size(); ++i)
                itens[i].qtd = qtd_no_passado(atuais[i].qtd, sementes[i], dias);
            agendamento::gravar_historico(cid, itens,
                                          hoje_brt(wall_now() - std::chrono::hours(24) * dias));
        }
    } catch (const std::exception &e) {
        std::cerr << "  Loja Demo: historico de exemplo indisponivel (" << e.what() << ")\n";
    }
}

} // namespace

std::optional<std::chrono::system_clock::time_point> instante_utc(std::string_view texto) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char z = 0;
    int lidos = 0;
    const std::string t(texto);
    if (std::sscanf(t.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c%n", &y, &mo, &d, &h, &mi, &se, &z,
                    &lidos) != 7 ||
        z != 'Z' || static_cast<std::size_t>(lidos) != t.size() || h > 23 || mi > 59 || se > 59)
        return std::nullopt;
    const std::chrono::year_month_day dia{std::chrono::year(y), std::chrono::month(mo),
                                          std::chrono::day(d)};
    if (!dia.ok())
        return std::nullopt;
    return std::chrono::sys_days(dia) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(se);
}

void iniciar_demo(const Settings &) {
    // MORVELTA_DEMO_AGORA ("2026-09-12T12:00:00Z") fixes the program's calendar at that instant
    // (its monotonic time stays real): the demo's orders, stamps and periods, so that two demo
    // runs (two builds, two systems) give the same documents. Installed before the store below
    // dates its orders.
    if (const char *v = std::getenv("MORVELTA_DEMO_AGORA"); v != nullptr && *v != '\0') {
        if (const auto t = instante_utc(v)) {
            set_clock(std::make_shared<FixedCalendarClock>(*t));
            std::cout << "  Loja Demo: relogio fixo em " << v << "\n" << std::flush;
        } else {
            std::cerr << "  Loja Demo: MORVELTA_DEMO_AGORA invalido ('" << v
                      << "'; use AAAA-MM-DDTHH:MM:SSZ): usando o relogio do sistema\n";
        }
    }
    // The simulated store lives as long as the process; its server threads stop with it.
    static simulador::DemoStore demo = simulador::start_demo_store();
    // Stock moves a little between reads, so two snapshots of the demo store already give a
    // history with drops, stock-outs and replenishments.
    demo.sim->set_stock_drift(true);
    // MORVELTA_DEMO_LATENCY (seconds per answer) makes the demo store as slow as a real one,
    // so a long job can be watched and stopped.
    if (const char *lat = std::getenv("MORVELTA_DEMO_LATENCY"); lat != nullptr && *lat != '\0') {
        demo.sim->set_latency(std::atof(lat));
    }
    // Only the demo account is served from the simulator; every other VTEX client keeps its
    // real address.
    vtex::register_account_base_url(demo.account, demo.base_url + "/{account}");
    // The two exports that match the demo catalogue, offered on the stock-out screen so the
    // whole analysis can be run without a real store.
    try {
        // They cover the 30 days before today, inside the demo store's orders, so the period of
        // orders given on the screen can be the traffic's and the deck's dates agree.
        const auto periodo = simulador::demo_export_period(wall_now());
        const auto &loja = demo.sim->store();
        using simulador::DemoLanguage;
        server::set_demo_exports(
            {simulador::demo_search_console_xlsx(loja, periodo, DemoLanguage::Portuguese),
             simulador::demo_ga_csv(loja, periodo, DemoLanguage::Portuguese),
             simulador::demo_search_console_xlsx(loja, periodo, DemoLanguage::English),
             simulador::demo_ga_csv(loja, periodo, DemoLanguage::English)});
    } catch (const std::exception &e) {
        // The demo goes on without them: their routes answer 404.
        std::cerr << "  Loja Demo: arquivos de exemplo indisponiveis (" << e.what() << ")\n";
    }

    // Without a real OAuth client the Google link talks to a simulated Google on loopback, so
    // connecting an account, choosing the property and site and running the stock-out analysis
    // from Google all work in the demo. A configured client keeps the real Google.
    if (google_integration::settings().client_id.empty()) {
        try {
            static std::unique_ptr<simulador::GoogleServer> google =
                simulador::start_demo_google(demo.sim->store());
            google_integration::set_settings(
                {google->options().client_id, google->options().client_secret, google->base_url()});
            std::cout << "  Loja Demo: Google simulado em " << google->base_url() << "\n"
                      << std::flush;
        } catch (const std::exception &e) {
            std::cerr << "  Loja Demo: Google simulado indisponivel (" << e.what() << ")\n";
        }
    }

    Json d;
    d["nome"] = DEMO_NOME;
    d["platform"] = "vtex";
    d["avisa_me"] = "";
    d["account"] = demo.account;
    d["key"] = demo.app_key;
    d["token"] = demo.app_token;
    // The simulator draws fresh credentials at every start, so a demo client kept from an
    // earlier run gets them too; otherwise it is registered.
    // A scheduled run of the demo client is another process: its task carries the demo store's
    // address (only while this program runs does that store answer).
    const std::string demo_url = demo.base_url + "/{account}";
    agendamento::set_comando_extra([demo_url](std::int64_t cid) {
        std::vector<std::pair<std::string, std::string>> env;
        const auto c = store::client_by_id(cid);
        if (c && c->nome == DEMO_NOME && c->platform && *c->platform == "vtex")
            env.emplace_back(vtex::BASE_URL_SETTING, demo_url);
        return env;
    });
    for (const ClientRecord &c : store::load_clients()) {
        if (c.nome == DEMO_NOME && c.platform && *c.platform == "vtex") {
            d["avisa_me"] = c.avisa_me;
            store::db_update_client(c.id, d);
            semear_historico(c.id, *demo.sim);
            std::cout << "  Loja Demo: loja VTEX simulada em " << demo.base_url << "\n"
                      << std::flush;
            return;
        }
    }
    store::db_add_client(d);
    if (auto c = store::client_by_name(DEMO_NOME))
        semear_historico(c->id, *demo.sim);
    std::cout << "  Loja Demo cadastrada: loja VTEX simulada em " << demo.base_url << "\n"
              << std::flush;
}

} // namespace morvelta::app
