#pragma once
// Where an account's VTEX API lives and how requests to it are addressed and signed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::vtex {

inline constexpr std::string_view DEFAULT_BASE_URL_TEMPLATE =
    "https://{account}.vtexcommercestable.com.br";
/// The setting that replaces DEFAULT_BASE_URL_TEMPLATE; "{account}" in it is replaced.
inline constexpr const char *BASE_URL_SETTING = "MORVELTA_VTEX_BASE_URL";

/// The access to one account: its credentials and the address template of its API (empty:
/// the setting, else the default).
struct VtexAccess {
    std::string account;
    std::string key;
    std::string token;
    std::string base_url_template;
};

/// `tmpl` when not empty, else the setting MORVELTA_VTEX_BASE_URL when set, else the default.
std::string vtex_base_url_template(std::string_view tmpl = {});

/// Serves `account` from `base_url_template` from now on, whatever the setting says (the demo
/// store: one simulated account on loopback while the real accounts keep VTEX's host).
/// Thread-safe.
void register_account_base_url(std::string account, std::string base_url_template);

/// The template for `account`: its registered one, else vtex_base_url_template().
std::string vtex_base_url_template_for(std::string_view account);

/// The account's API address without a trailing "/": `tmpl` (or the setting, or the default
/// when `tmpl` is empty) with every "{account}" replaced by `account`. Throws
/// InvalidArgumentError when `account` is not a plain host label (letters, digits, "-"), so an
/// account can never send the credentials to another host.
std::string vtex_base_url(std::string_view account, std::string_view tmpl = {});

/// The three headers of every request: app key, app token and Accept JSON.
std::vector<std::pair<std::string, std::string>> vtex_headers(const VtexAccess &a);

} // namespace morvelta::vtex
