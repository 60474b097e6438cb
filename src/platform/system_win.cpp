#ifdef _WIN32
#include "platform/system.h"

#include <cstdio>
#include <io.h>
// clang-format off
#include <windows.h> // before shellapi.h, which uses its macros and types
#include <shellapi.h>
// clang-format on

namespace morvelta::platform {

namespace {

std::string utf8(const wchar_t *w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

std::filesystem::path executable_path() {
    // The buffer grows until the whole path fits (long paths pass MAX_PATH).
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> utf8_arguments(int argc, char **argv) {
    int n = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wargv == nullptr)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i)
        out.push_back(utf8(wargv[i]));
    LocalFree(wargv);
    return out;
}

bool writable_dir(const std::filesystem::path &dir) {
    // The folder's attributes say nothing of its permissions (Program Files is read-only for
    // users without being marked so): trying to create a file is the one sure answer.
    const std::filesystem::path probe = dir / L".morvelta-escrita.tmp";
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(h);
    return true;
}

void set_output_line_buffered() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

bool redirect_output(const std::filesystem::path &file) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (_wfreopen(file.c_str(), L"a", stdout) == nullptr)
        return false;
    set_output_line_buffered();
    _dup2(_fileno(stdout), _fileno(stderr));
    return true;
}

} // namespace morvelta::platform
#endif // _WIN32
