#include "app/launcher.h"
#include "google_integration/config.h"
#include "model/json.h"
#include "server/routes.h"
#include "simulador/demo_exports.h"
#include "simulador/google_simulator.h"
#include "simulador/vtex_simulator.h"
#include "store/clients.h"
#include "vtex/host.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

namespace morvelta::app {

namespace {

constexpr const char *DEMO_NOME = "Loja Demo";

} // namespace

void iniciar_demo(const Settings &) {
    // The simulated store lives as long as the process; its server threads stop with it.
    static simulador::DemoStore demo = simulador::start_demo_store();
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
        server::set_demo_exports({simulador::demo_search_console_xlsx(demo.sim->store()),
                                  simulador::demo_ga_csv(demo.sim->store())});
    } catch (const std::exception &e) {
        // The demo goes on without them: their routes answer 404.
        std::cerr << "  Loja Demo: arquivos de exemplo indisponiveis (" << e.what() << ")\n";
    }

    // Without a real OAuth client the Google link talks to a simulated Google on loopback, so
    // connecting an account, choosing the property and site and running the stock-out analysis
    // from Google all work in the demo. A configured client keeps the real Google.
    if (google_integration::settings().client_id.empty()) {
        try {
            static std::unique_ptr<simulador::GoogleSimulator> google =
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
    for (const ClientRecord &c : store::load_clients()) {
        if (c.nome == DEMO_NOME && c.platform && *c.platform == "vtex") {
            d["avisa_me"] = c.avisa_me;
            store::db_update_client(c.id, d);
            std::cout << "  Loja Demo: loja VTEX simulada em " << demo.base_url << "\n"
                      << std::flush;
            return;
        }
    }
    store::db_add_client(d);
    std::cout << "  Loja Demo cadastrada: loja VTEX simulada em " << demo.base_url << "\n"
              << std::flush;
}

} // namespace morvelta::app
