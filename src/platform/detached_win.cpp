#ifdef _WIN32
// Windows layer of the detached start: CreateProcessW with no handle inheritance, in a new
// process group and without a console, its handles closed at once (nothing waits for it).

#include "platform/detached.h"

#include <stdexcept>
#include <string>
#include <windows.h>

namespace morvelta::platform {

namespace {

// One argument quoted the way the C runtime splits a command line: backslashes double only
// before a quote or the closing quote.
void append_quoted(std::wstring &cmd, const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            cmd.append(backslashes * 2 + 1, L'\\');
        else
            cmd.append(backslashes, L'\\');
        backslashes = 0;
        cmd += c;
    }
    cmd.append(backslashes * 2, L'\\');
    cmd += L'"';
}

std::wstring from_utf8(const std::string &s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}

std::string system_text(DWORD code) {
    wchar_t *buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string out = "erro " + std::to_string(code);
    if (n > 0 && buf) {
        auto u8 = std::filesystem::path(std::wstring(buf, n)).u8string();
        out = std::string(u8.begin(), u8.end());
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
            out.pop_back();
    }
    if (buf)
        LocalFree(buf);
    return out;
}

} // namespace

void start_detached(const std::filesystem::path &program, const std::vector<std::string> &args) {
    const std::wstring exe = program.wstring();
    std::wstring cmd;
    append_quoted(cmd, exe);
    for (const auto &a : args) {
        cmd += L' ';
        append_quoted(cmd, from_utf8(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        throw std::runtime_error(system_text(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void make_user_executable(const std::filesystem::path &) {}

} // namespace morvelta::platform
#endif
