#pragma once
// The built program started as a child with both outputs captured (a thread reads each pipe),
// for the tests that run the executable: wait for some output, stop it, read its exit code.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <winsock2.h> // before windows.h, for the tests that also include the HTTP library
#include <windows.h>
// clang-format on
#include "platform/detail/win_text.h"
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace morvelta::app::testing {

class ChildProcess {
  public:
    /// Starts `exe` with `args`. With `unprivileged_home` (Linux only) the child runs as the user
    /// "nobody" with only that home folder in its environment (exit code 125 when the user
    /// could not be changed, 126 when that user may not run `exe`).
    ChildProcess(const std::filesystem::path &exe, const std::vector<std::string> &args,
                 const std::optional<std::filesystem::path> &unprivileged_home = std::nullopt) {
        start(exe, args, unprivileged_home);
        m_readers.emplace_back([this] { read_all(m_out_pipe, m_out); });
        m_readers.emplace_back([this] { read_all(m_err_pipe, m_err); });
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() {
        if (!m_waited) {
            stop();
            wait();
        }
        for (auto &t : m_readers)
            t.join();
        close_pipe(m_out_pipe);
        close_pipe(m_err_pipe);
    }

    /// Waits until `done(out, err)` holds or both outputs closed, at most `limit`.
    void wait_output(const std::function<bool(const std::string &, const std::string &)> &done,
                     std::chrono::seconds limit) {
        std::unique_lock lock(m_mu);
        m_cv.wait_for(lock, limit, [&] { return m_closed == 2 || done(m_out, m_err); });
    }

    std::string out() const {
        std::lock_guard lock(m_mu);
        return m_out;
    }
    std::string err() const {
        std::lock_guard lock(m_mu);
        return m_err;
    }

    /// Asks the program to end (SIGTERM; Windows: the process is ended, it has no such signal).
    void stop() {
#ifdef _WIN32
        TerminateProcess(m_process, 143);
#else
        ::kill(m_pid, SIGTERM);
#endif
    }

    /// Waits for the program's end: its exit code (-1 when a signal ended it).
    int wait() {
        if (m_waited)
            return m_code;
        m_waited = true;
#ifdef _WIN32
        WaitForSingleObject(m_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_code = static_cast<int>(code);
#else
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        return m_code;
    }

  private:
#ifdef _WIN32
    using pipe_t = HANDLE;
    static constexpr pipe_t NO_PIPE = nullptr;

    void start(const std::filesystem::path &exe, const std::vector<std::string> &args,
               const std::optional<std::filesystem::path> &unprivileged_home) {
        if (unprivileged_home)
            throw std::runtime_error("an unprivileged child is a Linux test's");
        // One argument each, as CommandLineToArgvW reads them back (the platform's own rule).
        std::wstring line = platform::detail::quote_arg(exe.wstring());
        for (const std::string &a : args)
            line += L" " + platform::detail::quote_arg(platform::detail::wide(a));
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE out_w, err_w;
        if (!CreatePipe(&m_out_pipe, &out_w, &sa, 0) || !CreatePipe(&m_err_pipe, &err_w, &sa, 0))
            throw std::runtime_error("CreatePipe");
        SetHandleInformation(m_out_pipe, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_err_pipe, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = INVALID_HANDLE_VALUE;
        si.hStdOutput = out_w;
        si.hStdError = err_w;
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
        CloseHandle(out_w);
        CloseHandle(err_w);
        if (!ok)
            throw std::runtime_error("CreateProcessW failed");
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
    }
    static std::ptrdiff_t read_some(pipe_t p, char *buf, std::size_t n) {
        DWORD got = 0;
        return ReadFile(p, buf, static_cast<DWORD>(n), &got, nullptr) ? std::ptrdiff_t(got) : -1;
    }
    static void close_pipe(pipe_t p) { CloseHandle(p); }

    HANDLE m_process = nullptr;
#else
    using pipe_t = int;
    static constexpr pipe_t NO_PIPE = -1;

    void start(const std::filesystem::path &exe, const std::vector<std::string> &args,
               const std::optional<std::filesystem::path> &unprivileged_home) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        std::vector<std::string> all = {exe.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = 0;
        if (unprivileged_home) {
            std::string home_env = "HOME=" + unprivileged_home->string();
            std::string asan_env = "ASAN_OPTIONS=detect_leaks=0";
            std::vector<char *> env = {home_env.data(), asan_env.data(), nullptr};
            m_pid = ::fork();
            if (m_pid == 0) {
                ::dup2(out[1], STDOUT_FILENO);
                ::dup2(err[1], STDERR_FILENO);
                constexpr uid_t NOBODY = 65534;
                if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 ||
                                         ::setuid(NOBODY) != 0))
                    ::_exit(125);
                ::execve(exe.c_str(), argv.data(), env.data());
                ::_exit(126);
            }
            rc = m_pid > 0 ? 0 : -1;
        } else {
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
            rc = posix_spawn(&m_pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&fa);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out_pipe = out[0];
        m_err_pipe = err[0];
        if (rc != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    static std::ptrdiff_t read_some(pipe_t p, char *buf, std::size_t n) {
        return ::read(p, buf, n);
    }
    static void close_pipe(pipe_t p) { ::close(p); }

    pid_t m_pid = -1;
#endif

    void read_all(pipe_t p, std::string &into) {
        char buf[4096];
        for (std::ptrdiff_t n; (n = read_some(p, buf, sizeof buf)) > 0;) {
            std::lock_guard lock(m_mu);
            into.append(buf, static_cast<std::size_t>(n));
#ifdef _WIN32
            // The C runtime's text mode ends lines with "\r\n"; the tests read lines as "\n".
            std::erase(into, '\r');
#endif
            m_cv.notify_all();
        }
        std::lock_guard lock(m_mu);
        ++m_closed;
        m_cv.notify_all();
    }

    pipe_t m_out_pipe = NO_PIPE;
    pipe_t m_err_pipe = NO_PIPE;
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::string m_out, m_err;
    int m_closed = 0;
    bool m_waited = false;
    int m_code = -1;
    std::vector<std::thread> m_readers;
};

} // namespace morvelta::app::testing
