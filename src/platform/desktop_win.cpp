#ifdef _WIN32
// Windows layer of the desktop requests: the shell's "open" action, which starts the default
// browser on an address and Explorer on a folder.

#include "platform/desktop.h"

#include <objbase.h>
#include <shellapi.h>
#include <string>
#include <windows.h>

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

} // namespace

DesktopOpen open_in_browser(const std::string &url) { return shell_open(wide(url)); }

DesktopOpen open_folder(const std::filesystem::path &folder) {
    return shell_open(folder.wstring());
}

} // namespace morvelta::platform
#endif // _WIN32
