#pragma once
// The installation's OAuth client and the Google addresses. The client id and secret come from
// the secrets file `google_oauth.json` in the program folder ({"client_id": ..., "client_secret":
// ...}), and when that file is absent or unreadable from MORVELTA_GOOGLE_CLIENT_ID /
// MORVELTA_GOOGLE_CLIENT_SECRET; MORVELTA_GOOGLE_BASE_URL replaces scheme and host of every
// endpoint, keeping its path (the simulated Google of the tests and of --demo).

#include "common/runtime.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta::google_integration {

inline constexpr std::string_view ESCOPO_GA = "https://www.googleapis.com/auth/analytics.readonly";
inline constexpr std::string_view ESCOPO_GSC =
    "https://www.googleapis.com/auth/webmasters.readonly";
/// The scopes requested, joined by one blank.
std::string escopos();
inline constexpr std::string_view USER_AGENT = USER_AGENT_DESKTOP;
inline constexpr int PENDENTE_TTL_S = 600;

/// The name of the installation's secrets file, looked up in the program folder.
inline constexpr std::string_view ARQUIVO_SEGREDOS = "google_oauth.json";

struct GoogleSettings {
    std::string client_id;     // empty: the link is unavailable
    std::string client_secret; // may be empty: then left out of every token request
    std::string base_url;      // empty: Google's own hosts; else scheme + host for every role
};

/// The settings as the installation gives them: `secrets_file` when it reads as a JSON object,
/// else the environment; MORVELTA_GOOGLE_BASE_URL always from the environment. Values trimmed.
GoogleSettings read_settings(const std::filesystem::path &secrets_file);

/// The settings in use (read once by `configure`, or set by `set_settings`).
GoogleSettings settings();
/// Replaces the settings in use (the demo's simulated Google, tests).
void set_settings(GoogleSettings s);

/// The Google roles and their documented paths.
enum class Papel { Autorizacao, Token, Revogacao, Admin, Data, SearchConsole };
/// The address of `path` under the role's host (or under the base URL when one is set).
std::string endpoint(Papel papel, std::string_view path);

} // namespace morvelta::google_integration
