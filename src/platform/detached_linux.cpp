#ifndef _WIN32
// Linux layer of the detached start. A double fork: the intermediate child starts a session
// and forks the program, then ends at once, so the program is adopted by init and never
// becomes a zombie of ours. Between fork and exec only async-signal-safe calls are made (the
// server is multi-threaded). A close-on-exec pipe brings exec's failure back to the caller.

#include "platform/detached.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace morvelta::platform {

namespace {

// Closes `fd` on the way out of scope (the parent's ends of the pipe and /dev/null).
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void fail_in_child(int report_fd) {
    int e = errno;
    ssize_t ignored = ::write(report_fd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

// In the grandchild: standard streams on /dev/null, every other descriptor closed but the
// report pipe (itself close-on-exec), signals as a fresh process has them, then exec.
[[noreturn]] void exec_program(const char *path, char *const argv[], char *const envp[],
                               int devnull, int report) {
    for (int std_fd = 0; std_fd <= 2; ++std_fd) {
        if (devnull == std_fd) {
            if (::fcntl(std_fd, F_SETFD, 0) < 0)
                fail_in_child(report);
        } else if (::dup2(devnull, std_fd) < 0) {
            fail_in_child(report);
        }
    }
    if (report > 3)
        ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &dfl, nullptr);

    if (envp)
        ::execve(path, argv, envp);
    else
        ::execv(path, argv);
    fail_in_child(report);
}

std::runtime_error start_error(const std::string &what, int err) {
    return std::runtime_error(what + ": " + std::strerror(err));
}

std::vector<char *> c_strings(std::vector<std::string> &owned) {
    std::vector<char *> out;
    out.reserve(owned.size() + 1);
    for (auto &a : owned)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

void start(const std::filesystem::path &program, const std::vector<std::string> &args,
           const std::vector<std::string> *env) {
    // Everything the children need is made before forking: they may not allocate.
    std::string path = program.string();
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char *> argv = c_strings(owned);
    std::vector<std::string> env_owned = env ? *env : std::vector<std::string>{};
    std::vector<char *> envp = c_strings(env_owned);

    Fd devnull{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (devnull.fd < 0)
        throw start_error("/dev/null", errno);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw start_error("pipe", errno);
    Fd read_end{fds[0]};
    Fd write_end{fds[1]};
    // Kept clear of the standard streams, which the grandchild replaces.
    if (write_end.fd <= 2) {
        Fd high{::fcntl(write_end.fd, F_DUPFD_CLOEXEC, 3)};
        if (high.fd < 0)
            throw start_error("fcntl", errno);
        std::swap(write_end.fd, high.fd);
    }

    const pid_t child = ::fork();
    if (child < 0)
        throw start_error("fork", errno);
    if (child == 0) {
        if (::setsid() < 0)
            fail_in_child(write_end.fd);
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            fail_in_child(write_end.fd);
        if (grandchild > 0)
            ::_exit(0);
        exec_program(path.c_str(), argv.data(), env ? envp.data() : nullptr, devnull.fd,
                     write_end.fd);
    }

    ::close(write_end.fd);
    write_end.fd = -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end of file when exec succeeded (close-on-exec) or the children died;
    // an errno arrives when a step failed.
    int err = 0;
    ssize_t n = 0;
    do {
        n = ::read(read_end.fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err))
        throw start_error(path, err);
}

} // namespace

void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args) {
    start(program, args, nullptr);
}

void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env) {
    start(program, args, &env);
}

void make_user_executable(const std::filesystem::path &file) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

} // namespace morvelta::platform
#endif
