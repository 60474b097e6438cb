#pragma once
// The pieces of the launcher: the error log, the browser and window modes, the readiness probe
// and the entry points that later builds fill (window, headless run, demo store).

#include "app/settings.h"
#include "server/local_server.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta::app {

/// Packaged release only: appends standard output and standard error to "morvelta_erro.log"
/// in `app_dir` for the rest of the process, flushed at every line end.
void _preparar_log_erro(const std::filesystem::path &app_dir);

/// The banner of browser mode for `port`, line ends included.
std::string banner(int port);

/// Binds the server (127.0.0.1 only), then `init_db` and the demo store when asked for, then
/// browser mode or, for `modo` "janela", window mode. Returns the process's exit code. Throws
/// server::PortInUseError in browser mode, before anything is written; window mode reports a taken
/// port, writes nothing and opens the window on it.
int iniciar(const Settings &s, std::string_view modo);

/// What to tell, in place of the database's own text `detalhe`, when opening the database
/// failed because the data folder `data_dir` or the database file `db_file` cannot be written;
/// nothing when both can (the failure is then another one).
std::optional<std::string> _explicar_pasta_sem_gravacao(const std::filesystem::path &data_dir,
                                                        const std::filesystem::path &db_file,
                                                        const std::string &detalhe);

/// Browser mode on `srv`, bound to `port`: prints the banner, opens the default browser 1.5 s
/// later (unless `no_browser`) and serves on the calling thread.
int _iniciar_navegador(const Settings &s, server::LocalServer &srv, int port);

/// Asks the desktop to open `url` in the default browser (platform::open_in_browser); prints a
/// warning when it cannot.
void abrir_navegador(const std::string &url);

/// What the readiness probe waits with; replaceable in tests.
struct ProbeClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static ProbeClock real();
};

/// True once a TCP connection to 127.0.0.1:`port` opens (each attempt with a 0.5 s time-out,
/// 0.15 s apart), false when `limite_s` seconds pass first.
bool _servidor_pronto(int port, double limite_s = 15.0,
                      const ProbeClock &clock = ProbeClock::real());

// Entry points filled by later builds; each lives in a file of its own.

/// Window mode (window.cpp) on `srv`, bound to `port` (nothing when the port was taken).
int _iniciar_janela(const Settings &s, std::unique_ptr<server::LocalServer> srv,
                    std::optional<int> port);
/// The headless scheduled run for client `cliente_id` (headless.cpp); returns the exit code.
/// The stock read ends "erro" once it passes the limit of MORVELTA_HEADLESS_TIMEOUT_S.
int executar_agendado(long long cliente_id);
/// How long a headless run may read its store by default.
inline constexpr std::chrono::seconds HEADLESS_TIMEOUT_PADRAO{30 * 60};
/// The limit given by `valor` (MORVELTA_HEADLESS_TIMEOUT_S: whole seconds above 0), else
/// HEADLESS_TIMEOUT_PADRAO.
std::chrono::seconds _limite_headless(const char *valor);
/// The run's last step once the database is open: the text log line, the run log row (a
/// failure there only adds a warning line), then 0 for "ok" and 1 otherwise.
int _fim(long long cliente_id, const std::string &status, const std::string &mensagem,
         std::int64_t skus = 0, std::int64_t alterados = 0);
/// Registers the demo store, called after `init_db` when --demo is given (demo.cpp). With
/// MORVELTA_DEMO_AGORA set it first fixes the program's calendar at that instant
/// (`FixedCalendarClock`).
void iniciar_demo(const Settings &s);
/// The UTC instant written "YYYY-MM-DDTHH:MM:SSZ" (the form of MORVELTA_DEMO_AGORA); nothing for
/// any other text or a day that does not exist.
std::optional<std::chrono::system_clock::time_point> instante_utc(std::string_view texto);

} // namespace morvelta::app
