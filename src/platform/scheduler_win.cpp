#ifdef _WIN32
// Windows layer of the scheduler: `schtasks` started without a shell and without a console
// window, its output read in the system's ANSI code page, 20 seconds at most per request.

#include "platform/detail/win_text.h"
#include "platform/scheduler.h"

#include <windows.h>

namespace morvelta::platform {

namespace {

using detail::quote_arg, detail::system_message, detail::wide;

struct Saida {
    int status = -1;
    std::string out;
    std::string err;
};

/// Bytes in the ANSI code page as UTF-8; undecodable bytes become the replacement character.
std::string from_ansi(const std::string &bytes) {
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), w.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

/// Drains `pipe` on a thread of its own, so a full pipe never stalls the tool.
DWORD WINAPI drain(LPVOID p) {
    auto *job = static_cast<std::pair<HANDLE, std::string> *>(p);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(job->first, buf, sizeof buf, &n, nullptr) && n > 0)
        job->second.append(buf, n);
    return 0;
}

Saida _run_schtasks(const std::vector<std::string> &args) {
    std::wstring line = L"schtasks.exe";
    for (const std::string &a : args)
        line += L" " + quote_arg(wide(a));

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0))
        throw SchedulerError(SchedulerError::Kind::NotStarted, system_message(GetLastError()));
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &si, &pi);
    const DWORD start_error = GetLastError();
    CloseHandle(out_w);
    CloseHandle(err_w);
    CloseHandle(nul);
    if (!ok) {
        CloseHandle(out_r);
        CloseHandle(err_r);
        throw SchedulerError(SchedulerError::Kind::NotStarted, system_message(start_error));
    }
    std::pair<HANDLE, std::string> o{out_r, {}}, e{err_r, {}};
    HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &o, 0, nullptr),
                         CreateThread(nullptr, 0, drain, &e, 0, nullptr)};
    const DWORD wait = WaitForSingleObject(
        pi.hProcess, static_cast<DWORD>(std::chrono::milliseconds(SCHEDULER_TIMEOUT).count()));
    if (wait == WAIT_TIMEOUT)
        TerminateProcess(pi.hProcess, 1);
    WaitForMultipleObjects(2, readers, TRUE, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    for (HANDLE h : {readers[0], readers[1], pi.hProcess, pi.hThread, out_r, err_r})
        CloseHandle(h);
    if (wait == WAIT_TIMEOUT)
        throw SchedulerError(SchedulerError::Kind::Timeout, "tempo esgotado");
    return {static_cast<int>(code), from_ansi(o.second), from_ansi(e.second)};
}

class SchtasksScheduler final : public Scheduler {
  public:
    bool command_fits(const TaskCommand &cmd) const override { return schtasks::comando_cabe(cmd); }

    void create(const std::string &name, const TaskCommand &cmd,
                const TaskSchedule &when) override {
        const std::string text = schtasks::comando_texto(cmd);
        Saida s = _run_schtasks(schtasks::argumentos_criar(name, text, when));
        // Some regional settings read the date month first.
        if (s.status != 0 && when.tipo == "unico" && schtasks::pede_mes_primeiro(s.out, s.err))
            s = _run_schtasks(schtasks::argumentos_criar(name, text, when, true));
        if (s.status != 0)
            throw SchedulerError(SchedulerError::Kind::Refused, schtasks::detalhe(s.out, s.err));
    }

    void remove(const std::string &name) override {
        _run_schtasks(schtasks::argumentos_apagar(name)); // a missing task counts as deleted
    }

    std::optional<TaskState> query(const std::string &name) override {
        const Saida s = _run_schtasks(schtasks::argumentos_consultar(name));
        return schtasks::ler_consulta(s.status, s.out);
    }

    void run_now(const std::string &name, const TaskCommand &) override {
        const Saida s = _run_schtasks(schtasks::argumentos_disparar(name));
        if (s.status != 0)
            throw SchedulerError(SchedulerError::Kind::Refused, schtasks::detalhe(s.out, s.err));
    }
};

} // namespace

std::unique_ptr<Scheduler> system_scheduler() { return std::make_unique<SchtasksScheduler>(); }

} // namespace morvelta::platform
#endif
