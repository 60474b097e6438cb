#include "app/launcher.h"

#include "agendamento/agendamento.h"
#include "common/paths.h"
#include "google_integration/contas.h"
#include "platform/desktop.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "server/local_server.h"
#include "server/routes.h"
#include "store/clients.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace morvelta::app {

void _preparar_log_erro(const std::filesystem::path &app_dir) {
    // Without a console there is nobody to tell when the file cannot be opened.
    platform::redirect_output(app_dir / "morvelta_erro.log");
}

std::string banner(int port) {
    // The banner's wording is fixed, its "v1.2" included; the version of the build is
    // VERSAO_ATUAL (--version, the update check).
    const std::string line(50, '=');
    return "\n" + line + "\n" + "  Morvelta v1.2\n" +
           "  Acesse: http://127.0.0.1:" + std::to_string(port) + "\n" +
           "  Para fechar: Ctrl+C  (ou feche esta janela)\n" + line + "\n\n";
}

int iniciar(const Settings &s, std::string_view modo) {
    // The port is bound before anything is written: a second copy on a taken port leaves the
    // database to the copy that serves it.
    auto srv = std::make_unique<server::LocalServer>(server::route_map());
    std::optional<int> port;
    try {
        port = srv->bind(s.port);
    } catch (const server::PortInUseError &e) {
        if (modo != "janela")
            throw;
        std::cerr << "Erro no servidor: " << e.what() << "\n";
    }
    if (port) {
        google_integration::registrar_na_abertura_do_banco();
        try {
            store::init_db();
            if (s.demo)
                iniciar_demo(s);
        } catch (const std::exception &e) {
            // SQLite's own words ("attempt to write a readonly database") tell the user
            // nothing about what to do.
            if (auto msg = _explicar_pasta_sem_gravacao(s.data_dir, s.db_file, e.what()))
                throw std::runtime_error(*msg);
            throw;
        }
        // A machine whose offset from UTC changed since the schedules were saved (a new time
        // zone, daylight saving) gets their lines rewritten for Brasilia time.
        agendamento::sincronizar_tarefas();
    }
    if (modo == "janela")
        return _iniciar_janela(s, std::move(srv), port);
    return _iniciar_navegador(s, *srv, *port);
}

std::optional<std::string> _explicar_pasta_sem_gravacao(const std::filesystem::path &data_dir,
                                                        const std::filesystem::path &db_file,
                                                        const std::string &detalhe) {
    // Both are tried as a writer would (a folder on a read-only file system fails too).
    const bool pasta_ok = platform::writable_dir(data_dir);
    std::error_code ec;
    bool banco_ok = !std::filesystem::exists(db_file, ec);
    if (!banco_ok) {
        if (std::FILE *f = open_file(db_file, "ab")) {
            std::fclose(f);
            banco_ok = true;
        }
    }
    if (pasta_ok && banco_ok)
        return std::nullopt;
    const std::string oque = "(clientes, agendamentos e historico de estoque)";
    const std::string saida =
        " ou escolha outra pasta com --data-dir PASTA (ou a variavel MORVELTA_DATA_DIR). "
        "Detalhe: " +
        detalhe;
    if (!pasta_ok)
        return "A pasta de dados " + path_to_utf8(data_dir) +
               " nao permite gravacao, e o Morvelta precisa gravar nela o banco " +
               path_to_utf8(db_file.filename()) + " " + oque + ". Libere a gravacao nessa pasta" +
               saida;
    return "O banco " + path_to_utf8(db_file) +
           " esta somente leitura, e o Morvelta precisa gravar nele " + oque +
           ". Libere a gravacao desse arquivo" + saida;
}

int _iniciar_navegador(const Settings &s, server::LocalServer &srv, int port) {
    // Bound before the banner, so the address shown is the one that answers (with --port 0 the
    // system picks it) and a taken port opens no browser on another program.
    std::cout << banner(port) << std::flush;
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (!s.no_browser) {
        std::thread([url] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            abrir_navegador(url);
        }).detach();
    }
    srv.listen();
    return 0;
}

void abrir_navegador(const std::string &url) {
    const platform::DesktopOpen r = platform::open_in_browser(url);
    if (r.outcome == platform::DesktopOpen::Outcome::NotStarted)
        std::cout << "  [aviso] nao foi possivel abrir o navegador (" << r.reason << "). Abra "
                  << url << " manualmente.\n"
                  << std::flush;
    else if (!r.opened())
        std::cout << "  [aviso] o navegador nao abriu. Abra " << url << " manualmente.\n"
                  << std::flush;
}

ProbeClock ProbeClock::real() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

namespace {

// One connection attempt to 127.0.0.1:`port` that gives up after `timeout`.
bool try_connect(int port, std::chrono::milliseconds timeout) {
    const platform::socket_handle s = platform::connect_loopback(port, timeout);
    if (s == platform::NO_SOCKET)
        return false;
    platform::close_socket(s);
    return true;
}

} // namespace

bool _servidor_pronto(int port, double limite_s, const ProbeClock &clock) {
    using namespace std::chrono;
    const auto deadline =
        clock.now() + duration_cast<steady_clock::duration>(duration<double>(limite_s));
    while (clock.now() < deadline) {
        if (try_connect(port, milliseconds(500)))
            return true;
        clock.sleep(milliseconds(150));
    }
    return false;
}

} // namespace morvelta::app
