#ifdef _WIN32
// Windows layer of the desktop requests: the shell's "open" action, which starts the default
// browser on an address and Explorer on a folder.

#include "platform/desktop.h"
#include "platform/detached.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
// clang-format off
#include <windows.h> // before the shell's headers, which use its macros and types
#include <objbase.h>
#include <shellapi.h>
// clang-format on

namespace morvelta::platform {

namespace {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
    return out;
}

DesktopOpen shell_open(const std::wstring &target) {
    if (target.empty())
        return {DesktopOpen::Outcome::NotStarted, "endereco vazio ou invalido"};
    // The shell may hand the request to COM extensions: the calling thread needs COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Values up to 32 are errors (the documented contract of ShellExecute).
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com))
        CoUninitialize();
    if (rc > 32)
        return {DesktopOpen::Outcome::Opened, {}};
    return {DesktopOpen::Outcome::Refused, "ShellExecute: " + std::to_string(rc)};
}

// The default value of the App Paths key of `exe` under `root`, when it names a file.
std::optional<std::filesystem::path> app_path(HKEY root, const wchar_t *exe) {
    const std::wstring key =
        std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::filesystem::path(buf);
}

// Where Edge is: the registry's word first, then its install folders.
std::optional<std::filesystem::path> find_edge() {
    std::vector<std::filesystem::path> candidates;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        if (auto p = app_path(root, L"msedge.exe"))
            candidates.push_back(*p);
    for (const wchar_t *var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"})
        if (const wchar_t *dir = _wgetenv(var); dir != nullptr && *dir != L'\0')
            candidates.push_back(std::filesystem::path(dir) / L"Microsoft" / L"Edge" /
                                 L"Application" / L"msedge.exe");
    for (const auto &p : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec))
            return p;
    }
    return std::nullopt;
}

} // namespace

DesktopOpen open_app_window(const std::string &url) {
    const auto edge = find_edge();
    if (!edge)
        return {DesktopOpen::Outcome::NotStarted, "Microsoft Edge nao encontrado"};
    try {
        start_detached(*edge, {"--app=" + url});
    } catch (const std::runtime_error &e) {
        return {DesktopOpen::Outcome::NotStarted, e.what()};
    }
    return {DesktopOpen::Outcome::Opened, {}};
}

DesktopOpen open_in_browser(const std::string &url) { return shell_open(wide(url)); }

DesktopOpen open_folder(const std::filesystem::path &folder) {
    return shell_open(folder.wstring());
}

} // namespace morvelta::platform
#endif // _WIN32
