#ifndef _WIN32
#include "platform/system.h"

#include <cstdio>
#include <unistd.h>

namespace morvelta::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::vector<std::string> utf8_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool writable_dir(const std::filesystem::path &dir) { return ::access(dir.c_str(), W_OK) == 0; }

void set_output_line_buffered() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

bool redirect_output(const std::filesystem::path &file) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Reopening gives standard output a fresh stream, whose buffering may then be set (setvbuf
    // is only defined before a stream's first use); standard error shares its file.
    if (std::freopen(file.c_str(), "a", stdout) == nullptr)
        return false;
    set_output_line_buffered();
    ::dup2(::fileno(stdout), STDERR_FILENO);
    return true;
}

} // namespace morvelta::platform
#endif // _WIN32
