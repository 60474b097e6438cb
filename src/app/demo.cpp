#include "app/launcher.h"

#include "model/json.h"
#include "simulador/vtex_simulator.h"
#include "store/clients.h"
#include "vtex/host.h"

#include <cstdlib>
#include <iostream>

namespace morvelta::app {

namespace {

constexpr const char* DEMO_NOME = "Loja Demo";

} // namespace

void iniciar_demo(const Settings&) {
    // The simulated store lives as long as the process; its server threads stop with it.
    static simulador::DemoStore demo = simulador::start_demo_store();
    // The VTEX client finds the account's API through this setting; the simulator serves any
    // account under its address and accepts only the demo store's credentials.
    ::setenv(vtex::BASE_URL_SETTING, (demo.base_url + "/{account}").c_str(), 1);

    Json d;
    d["nome"] = DEMO_NOME;
    d["platform"] = "vtex";
    d["avisa_me"] = "";
    d["account"] = demo.account;
    d["key"] = demo.app_key;
    d["token"] = demo.app_token;
    // The simulator draws fresh credentials at every start, so a demo client kept from an
    // earlier run gets them too; otherwise it is registered.
    for (const ClientRecord& c : store::load_clients()) {
        if (c.nome == DEMO_NOME && c.platform && *c.platform == "vtex") {
            d["avisa_me"] = c.avisa_me;
            store::db_update_client(c.id, d);
            std::cout << "  Loja Demo: loja VTEX simulada em " << demo.base_url << "\n" << std::flush;
            return;
        }
    }
    store::db_add_client(d);
    std::cout << "  Loja Demo cadastrada: loja VTEX simulada em " << demo.base_url << "\n"
              << std::flush;
}

} // namespace morvelta::app
