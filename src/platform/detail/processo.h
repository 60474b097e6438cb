#pragma once
// Linux: running a program from an argument vector, never through a shell.

#ifndef _WIN32

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::platform::detail {

struct Saida {
    int status = -1; // the exit code; -1 when killed by a signal
    std::string out;
    std::string err;
};

/// Runs `argv` (argv[0] looked up in PATH) with `entrada` on its standard input and waits for
/// it, capturing both outputs. Throws SchedulerError NotStarted when it cannot start and
/// Timeout (after killing it) when it runs longer than `limite`.
Saida executar(const std::vector<std::string> &argv, const std::string &entrada,
               std::chrono::milliseconds limite);

} // namespace morvelta::platform::detail

#endif
