#pragma once
// The settings fixed at start: folders, database path, port and the browser/demo switches.

#include "app/cli.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::app {

struct Settings {
    std::filesystem::path app_dir;    // `APP_DIR`: the folder of the executable
    std::filesystem::path static_dir; // `STATIC_DIR`
    std::filesystem::path data_dir;   // `DATA_DIR`
    std::filesystem::path db_file;    // `DB_FILE`
    int port = DEFAULT_PORT;
    bool no_browser = false;
    bool demo = false;
};

/// What the data folder rule reads from the machine; replaceable in tests.
struct Environment {
    std::function<std::string(const char *name)> getenv; // empty text when unset
    std::function<bool(const std::filesystem::path &)> writable;
    static Environment system();
};

/// The folder that holds the running executable.
std::filesystem::path executable_dir();

/// The data folder (`_persistent_data_dir`): `explicit_dir` (--data-dir), else
/// MORVELTA_DATA_DIR, else the Android host's private folder, else `app_dir` when it is
/// writable, else the per-user data folder ($XDG_DATA_HOME/morvelta, else
/// ~/.local/share/morvelta). Nothing is created here.
std::filesystem::path _persistent_data_dir(const std::filesystem::path &app_dir,
                                           const std::optional<std::filesystem::path> &explicit_dir,
                                           const Environment &env);

/// The settings for `cli` with the executable in `app_dir`; creates the data folder. Throws
/// std::runtime_error when the data folder cannot be created.
Settings make_settings(const CommandLine &cli, const std::filesystem::path &app_dir,
                       const Environment &env = Environment::system());

/// Hands the settings to the modules that read them (the store's paths, the static folder, the
/// command of scheduled tasks).
void apply_settings(const Settings &s);

/// What a scheduled task must be given so that its run, started by the scheduler with a bare
/// environment (HOME and PATH), uses this program's data folder, key and store addresses:
/// "--data-dir" with the absolute folder when it is not the bare environment's default, and the
/// settings variables that are set here.
struct ComandoAgendado {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};
ComandoAgendado comando_agendado(const Settings &s, const Environment &env = Environment::system());

} // namespace morvelta::app
