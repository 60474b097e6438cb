#ifdef _WIN32
// Windows layer of the detached start: CreateProcessW with no handle inheritance, in a new
// process group and without a console, its handles closed at once (nothing waits for it).

#include "platform/detached.h"
#include "platform/detail/win_text.h"

#include <stdexcept>
#include <string>
#include <windows.h>

namespace morvelta::platform {

void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args) {
    const std::wstring exe = program.wstring();
    std::wstring cmd = detail::quote_arg(exe);
    for (const auto &a : args)
        cmd += L' ' + detail::quote_arg(detail::wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        throw std::runtime_error(detail::system_message(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void make_user_executable(const std::filesystem::path &) {}

} // namespace morvelta::platform
#endif
