#pragma once
// Paths from and to the text the page, the database and the command line carry, which is
// UTF-8. A narrow std::filesystem::path is read in the system's code page on Windows, so
// "destino-ção" would name another folder there; these two go through char8_t, which every
// system reads as UTF-8.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvelta {

/// The path that the UTF-8 text `utf8` names.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// `p` as UTF-8 text (for JSON, messages, and libraries that take UTF-8 file names).
inline std::string path_to_utf8(const std::filesystem::path &p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

/// std::fopen on a path (Windows' narrow fopen reads the name in the ANSI code page).
inline std::FILE *open_file(const std::filesystem::path &p, const char *mode) {
#ifdef _WIN32
    const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(p.c_str(), wmode.c_str());
#else
    return std::fopen(p.c_str(), mode);
#endif
}

} // namespace morvelta
