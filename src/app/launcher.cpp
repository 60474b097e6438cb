#include "app/launcher.h"

#include "agendamento/agendamento.h"
#include "google_integration/contas.h"
#include "platform/desktop.h"
#include "server/local_server.h"
#include "server/routes.h"
#include "store/clients.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace morvelta::app {

void _preparar_log_erro(const std::filesystem::path &app_dir) {
    const auto file = app_dir / "morvelta_erro.log";
    std::fflush(stdout);
    std::fflush(stderr);
    // Reopening gives standard output a fresh stream, whose buffering may then be set (setvbuf
    // is only defined before a stream's first use); standard error shares its file.
    if (std::freopen(file.c_str(), "a", stdout) == nullptr)
        return; // no console to tell
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::dup2(::fileno(stdout), STDERR_FILENO);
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
    } catch (const server::PortaEmUso &e) {
        if (modo != "janela")
            throw;
        std::cerr << "Erro no servidor: " << e.what() << "\n";
    }
    if (port) {
        google_integration::registrar_na_abertura_do_banco();
        store::init_db();
        if (s.demo)
            iniciar_demo(s);
        // A machine whose offset from UTC changed since the schedules were saved (a new time
        // zone, daylight saving) gets their lines rewritten for Brasilia time.
        agendamento::sincronizar_tarefas();
    }
    if (modo == "janela")
        return _iniciar_janela(s, std::move(srv), port);
    return _iniciar_navegador(s, *srv, *port);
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
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
        }
    }
    ::close(fd);
    return ok;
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
