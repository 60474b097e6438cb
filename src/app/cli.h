#pragma once
// The command line.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvelta::app {

inline constexpr int DEFAULT_PORT = 5050;

/// A command line that cannot be understood (exit code 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    bool janela = false;                           // "--janela" anywhere
    bool agendado = false;                         // "--agendado" anywhere (takes precedence)
    std::optional<std::string> agendado_id;        // the word after it (past any options), as given
    int port = DEFAULT_PORT;                       // "--port N"; 0 picks a free port
    bool no_browser = false;                       // "--no-browser"
    bool demo = false;                             // "--demo"
    std::optional<std::filesystem::path> data_dir; // "--data-dir DIR"
    bool help = false;
    bool version = false;
};

/// Parses `args` (without the program name). Throws UsageError for an unknown option, a
/// missing value or a port that is not an integer from 0 to 65535. The word after "--agendado"
/// is taken as given, or, when options come between ("--agendado --data-dir PASTA 7"), the
/// first word after them; `agendado_cliente_id` checks it.
CommandLine parse_command_line(const std::vector<std::string> &args);

/// The client id of "--agendado": a decimal integer. Throws std::invalid_argument with a clear
/// message when it is missing or not an integer.
long long agendado_cliente_id(const CommandLine &cli);

/// The text of --help.
std::string usage_text();

} // namespace morvelta::app
