#include "platform/window.h"

#include "app/launcher.h"
#include "platform/desktop.h"
#include "server/local_server.h"
#include "server/routes.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace morvelta::app {

int _iniciar_janela(const Settings &s, std::unique_ptr<server::LocalServer> bound,
                    std::optional<int> bound_port) {
    // Without a window system (no display, or a platform whose web view is not built in) the
    // page opens in a browser window without the browser's bars where the system has one
    // (Windows: Edge's app mode), else in the default browser.
    if (!platform::janela_disponivel()) {
        if (!bound_port)
            throw server::PortInUseError(s.port);
        const std::string url = "http://127.0.0.1:" + std::to_string(*bound_port) + "/";
        // The port listens already: the browser's first request waits in its queue.
        if (platform::open_app_window(url).opened()) {
            std::cout << banner(*bound_port) << std::flush;
            bound->listen();
            return 0;
        }
        std::cout << "  [aviso] Janela nativa indisponivel aqui; abrindo no navegador."
                  << std::endl;
        return _iniciar_navegador(s, *bound, *bound_port);
    }
    // The server runs on a daemon thread for the rest of the process; a failure to start it was
    // only reported, and the window opens on the address regardless.
    const int port = bound_port.value_or(s.port);
    if (bound_port) {
        try {
            std::thread([srv = bound.release()] {
                try {
                    srv->listen();
                } catch (const std::exception &e) {
                    std::cerr << "Erro no servidor: " << e.what() << "\n";
                }
            }).detach();
        } catch (const std::exception &e) {
            std::cerr << "Erro no servidor: " << e.what() << "\n";
        }
    }
    _servidor_pronto(port);

    const auto dialogos = platform::dialogos_nativos();
    platform::JanelaApi api(port, *dialogos);
    platform::JanelaOpcoes opcoes;
    opcoes.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    opcoes.icone = s.static_dir / "morvelta.ico";
    // Closing the window ends the process at once: running jobs and the server stop with it.
    opcoes.ao_fechar = [] {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    };
    try {
        platform::abrir_janela(opcoes, api);
    } catch (const std::exception &e) {
        std::cerr << "Erro: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace morvelta::app
