#pragma once
// Starting another program that outlives this one (an installer that replaces the running
// program): detached from this process, sharing none of its handles, never waited for.
// Linux: its own session through a double fork; Windows: CreateProcessW without inheritance.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::platform {

/// Starts `program` with the arguments `args` (UTF-8) as a detached process and returns at once,
/// without waiting for it. It inherits no open handle of this process; on Linux it runs in its
/// own session with its standard streams on /dev/null. Throws std::runtime_error with the
/// system's text when it cannot be started (missing, not executable, out of resources).
void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args);

#ifndef _WIN32
/// The same with `env` ("NAME=value" entries) as the program's whole environment instead of
/// this process's (a scheduled run started by hand sees what the scheduler would give it).
void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env);
#endif

/// Makes `file` executable by its owner (u+x), keeping its other permissions; nothing on
/// Windows. Throws std::filesystem::filesystem_error.
void make_user_executable(const std::filesystem::path &file);

} // namespace morvelta::platform
