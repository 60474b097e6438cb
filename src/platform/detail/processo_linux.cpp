/*
 * Starts a program with fork and execvp, its three standard streams joined to pipes, while a
 * fourth pipe brings back the errno of a failed exec. The parent then feeds the input and collects
 * both outputs in one poll loop under a single deadline, with SIGPIPE blocked on the thread. The
 * child is reaped after a failed exec, after the kill on a time-out and at the normal end.
 */
#ifndef _WIN32
#include "platform/detail/processo.h"
#include "platform/scheduler.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvelta::platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into `words`, so it must outlive the result and stay unchanged; execvp needs
// the closing null pointer.
std::vector<char *> c_argv(std::vector<std::string> &words) {
    std::vector<char *> out;
    for (std::string &w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

/// Blocks SIGPIPE on this thread while alive, so a program that ends without reading all of its
/// input makes the write fail with EPIPE instead of ending this process; a SIGPIPE raised
/// meanwhile is taken off the thread before the old mask comes back.
class SemSigpipe {
  public:
    SemSigpipe() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_antes);
    }
    ~SemSigpipe() {
        const timespec zero{0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_antes, nullptr);
    }
    SemSigpipe(const SemSigpipe &) = delete;
    SemSigpipe &operator=(const SemSigpipe &) = delete;

  private:
    sigset_t m_pipe{}, m_antes{};
};

void reap(pid_t pid, int *status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

Saida executar(const std::vector<std::string> &argv, const std::string &entrada,
               std::chrono::milliseconds limite) {
    // Element 0 is the read end and element 1 the write end. O_CLOEXEC drops them all at exec, but
    // the dup2 copies on 0, 1 and 2 lack the flag and stay open.
    int in[2], out[2], err[2], erro_exec[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(erro_exec, O_CLOEXEC) != 0)
        throw SchedulerError(SchedulerError::Kind::NotStarted, std::strerror(errno));
    std::vector<std::string> words = argv;
    std::vector<char *> cargv = c_argv(words);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw SchedulerError(SchedulerError::Kind::NotStarted, std::strerror(errno));
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execvp(cargv[0], cargv.data());
        // errno is saved before write can change it, and _exit skips the exit handlers and buffers
        // copied from the parent.
        const int e = errno;
        (void)!::write(erro_exec[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(erro_exec[1]);
    // A successful exec closes the last write end, so the read gives 0 bytes; a failed one
    // delivers the errno. The parent's own copy must be closed first, or the read would never see
    // the end.
    int e = 0;
    if (::read(erro_exec[0], &e, sizeof e) == sizeof e) {
        ::close(erro_exec[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        int st = 0;
        reap(pid, &st);
        throw SchedulerError(SchedulerError::Kind::NotStarted, std::strerror(e));
    }
    ::close(erro_exec[0]);

    Saida s;
    SemSigpipe sem_sigpipe;
    std::size_t written = 0;
    int fds_in = in[1];
    if (entrada.empty()) {
        ::close(fds_in);
        fds_in = -1;
    }
    const auto deadline = Clock::now() + limite;
    bool out_open = true, err_open = true;
    char buf[4096];
    while (out_open || err_open || fds_in >= 0) {
        // Worked out afresh each round, so steady output cannot stretch the limit: with 20000 ms
        // allowed and 19500 gone, poll waits at most 500.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            int st = 0;
            reap(pid, &st);
            if (fds_in >= 0)
                ::close(fds_in);
            ::close(out[0]);
            ::close(err[0]);
            throw SchedulerError(SchedulerError::Kind::Timeout, "tempo esgotado");
        }
        pollfd p[3];
        int n = 0;
        if (out_open)
            p[n++] = {out[0], POLLIN, 0};
        if (err_open)
            p[n++] = {err[0], POLLIN, 0};
        if (fds_in >= 0)
            p[n++] = {fds_in, POLLOUT, 0};
        if (::poll(p, n, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            // revents starts at 0, so after an interrupted or expired poll the entries are skipped
            // and the deadline is checked again.
            if (p[i].revents == 0)
                continue;
            if (p[i].fd == fds_in) {
                const ssize_t w =
                    ::write(fds_in, entrada.data() + written, entrada.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // A failed write, such as EPIPE from a program that stopped reading, just ends the
                // input; no error is raised for it.
                if (w < 0 || written == entrada.size()) {
                    ::close(fds_in);
                    fds_in = -1;
                }
                continue;
            }
            // A hang-up also sets revents; the read then gives the remaining bytes first and 0 at
            // the end.
            const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
            if (r > 0) {
                (p[i].fd == out[0] ? s.out : s.err).append(buf, static_cast<std::size_t>(r));
            } else {
                (p[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int st = 0;
    reap(pid, &st);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

} // namespace morvelta::platform::detail
#endif
