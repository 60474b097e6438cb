#pragma once
// The launcher: error log, command line, settings, then the chosen mode.

namespace morvelta::app {

/// Runs the program with the command line `argv` and returns the process's exit code: 0 after
/// --help or --version, 2 for a usage error, 1 for a failure (a taken port, a bad
/// "--agendado" id, a failure at start); browser mode returns only when its server ends.
int run(int argc, char **argv);

} // namespace morvelta::app
