#pragma once
// How this process runs: the packaged release or a development build, and whether it runs
// inside the Android app host.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace morvelta {

/// The version of this build.
inline constexpr std::string_view VERSAO_ATUAL = "1.4.0";
/// The User-Agent of the program's requests to its own site and to Google: the product and the
/// product site's address.
inline constexpr std::string_view USER_AGENT_DESKTOP =
    "Morvelta-Desktop/1.0 (+https://morvelta.com.br)";

/// True in a development build (run from the source tree), false in the packaged release
/// (configured with MORVELTA_PACKAGED, which also sends output to the error log).
constexpr bool is_dev_mode() {
#ifdef MORVELTA_PACKAGED
    return false;
#else
    return true;
#endif
}

/// The Android host's private files folder, marked by the environment variable
/// MORVELTA_ANDROID_FILES_DIR; nothing when the program does not run inside that host.
inline std::optional<std::filesystem::path> android_files_dir() {
    const char *v = std::getenv("MORVELTA_ANDROID_FILES_DIR");
    if (v == nullptr || *v == '\0')
        return std::nullopt;
    return std::filesystem::path(v);
}

/// True when the program runs inside the Android app host.
inline bool is_android() { return android_files_dir().has_value(); }

} // namespace morvelta
