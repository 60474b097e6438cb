#include "app/settings.h"

#include "agendamento/agendamento.h"
#include "common/paths.h"
#include "common/runtime.h"
#include "platform/system.h"
#include "server/routes.h"
#include "store/clients.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace morvelta::app {

namespace fs = std::filesystem;

Environment Environment::system() {
    return {
        [](const char *name) {
            const char *v = std::getenv(name);
            return std::string(v ? v : "");
        },
        [](const fs::path &dir) { return platform::writable_dir(dir); },
    };
}

fs::path executable_dir() {
    const fs::path exe = platform::executable_path();
    if (exe.empty())
        return fs::current_path();
    return exe.parent_path();
}

fs::path _persistent_data_dir(const fs::path &app_dir, const std::optional<fs::path> &explicit_dir,
                              const Environment &env) {
    if (explicit_dir)
        return *explicit_dir;
    if (std::string v = env.getenv("MORVELTA_DATA_DIR"); !v.empty())
        return v;
    if (std::string v = env.getenv("MORVELTA_ANDROID_FILES_DIR"); !v.empty())
        return v;
    // An installed program (for example in /usr/local/bin) cannot write beside itself; its
    // data then lives in the user's own data folder.
    if (env.writable(app_dir))
        return app_dir;
    if (std::string xdg = env.getenv("XDG_DATA_HOME"); !xdg.empty())
        return fs::path(xdg) / "morvelta";
    std::string home = env.getenv("HOME");
    if (home.empty())
        throw std::runtime_error("pasta de dados: HOME nao esta definida");
    return fs::path(home) / ".local" / "share" / "morvelta";
}

Settings make_settings(const CommandLine &cli, const fs::path &app_dir, const Environment &env) {
    Settings s;
    s.app_dir = app_dir;
    s.static_dir = app_dir / "static";
#ifdef MORVELTA_SOURCE_STATIC_DIR
    // A development build run from a folder without static files serves the source tree's.
    if (is_dev_mode() && !fs::is_directory(s.static_dir))
        s.static_dir = MORVELTA_SOURCE_STATIC_DIR;
#endif
    s.data_dir = _persistent_data_dir(app_dir, cli.data_dir, env);
    std::error_code ec;
    fs::create_directories(s.data_dir, ec);
    if (ec || !fs::is_directory(s.data_dir))
        throw std::runtime_error("nao foi possivel criar a pasta de dados " +
                                 path_to_utf8(s.data_dir) + (ec ? ": " + ec.message() : ""));
    s.data_dir = fs::absolute(s.data_dir);
    s.db_file = s.data_dir / "vtex_clientes.db";
    s.port = cli.port;
    s.no_browser = cli.no_browser;
    s.demo = cli.demo;
    return s;
}

ComandoAgendado comando_agendado(const Settings &s, const Environment &env) {
    ComandoAgendado c;
    Environment bare = env;
    bare.getenv = [&env](const char *name) {
        const std::string_view n(name);
        return n == "HOME" || n == "PATH" ? env.getenv(name) : std::string();
    };
    std::error_code ec;
    fs::path padrao;
    try {
        padrao = fs::weakly_canonical(fs::absolute(_persistent_data_dir(s.app_dir, {}, bare)), ec);
    } catch (const std::runtime_error &) {
        // no HOME: nothing is the default
    }
    const fs::path atual = fs::weakly_canonical(s.data_dir, ec);
    if (padrao.empty() || padrao != atual)
        c.args = {"--data-dir", path_to_utf8(fs::absolute(s.data_dir))};
    // The key folder is read only when absolute (platform/protect_linux.cpp).
    if (std::string v = env.getenv("XDG_CONFIG_HOME"); !v.empty() && fs::path(v).is_absolute())
        c.env.emplace_back("XDG_CONFIG_HOME", v);
    if (std::string v = env.getenv("MORVELTA_VTEX_BASE_URL"); !v.empty())
        c.env.emplace_back("MORVELTA_VTEX_BASE_URL", v);
    return c;
}

void apply_settings(const Settings &s) {
    store::set_paths(s.data_dir, s.app_dir);
    server::set_static_dir(s.static_dir);
    agendamento::instalar();
    ComandoAgendado c = comando_agendado(s);
    const fs::path exe = platform::executable_path();
    agendamento::set_executavel(exe.empty() ? s.app_dir / "morvelta" : exe, std::move(c.args),
                                std::move(c.env));
}

} // namespace morvelta::app
