#ifndef _WIN32
// Linux layer of the desktop requests: xdg-open, which hands the address or the folder to the
// user's chosen browser or file manager and ends.

#include "platform/desktop.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace morvelta::platform {

DesktopOpen run_opener(const std::string &program, const std::string &target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string prog = program;
    std::string arg = target;
    char *argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {DesktopOpen::Outcome::NotStarted, std::strerror(rc)};

    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {DesktopOpen::Outcome::Opened, {}};
    return {DesktopOpen::Outcome::Refused, {}};
}

DesktopOpen open_in_browser(const std::string &url) { return run_opener("xdg-open", url); }

DesktopOpen open_app_window(const std::string &) {
    return {DesktopOpen::Outcome::NotStarted, "sem navegador em modo aplicativo neste sistema"};
}

DesktopOpen open_folder(const std::filesystem::path &folder) {
    return run_opener("xdg-open", folder.string());
}

} // namespace morvelta::platform
#endif
