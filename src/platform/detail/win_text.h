#pragma once
// Windows: the text rules the platform layers share when they start programs: UTF-8 to the
// system's wide text, the system's message for an error code, and one argument of a command
// line quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged.

#ifdef _WIN32

#include <string>
#include <windows.h>

namespace morvelta::platform::detail {

inline std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

/// The system's text for `code` in UTF-8, without its line end; "erro <code>" when the system
/// has none.
inline std::string system_message(DWORD code) {
    wchar_t *buf = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string out;
    if (buf) {
        const int m = WideCharToMultiByte(CP_UTF8, 0, buf, -1, nullptr, 0, nullptr, nullptr);
        out.assign(m > 0 ? m - 1 : 0, '\0');
        WideCharToMultiByte(CP_UTF8, 0, buf, -1, out.data(), m, nullptr, nullptr);
        LocalFree(buf);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "erro " + std::to_string(code) : out;
}

/// `a` as one argument of a command line: as it is when it holds no blank or quote, else in
/// quotes, with backslashes doubled only before a quote or the closing quote.
inline std::wstring quote_arg(const std::wstring &a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

} // namespace morvelta::platform::detail

#endif
