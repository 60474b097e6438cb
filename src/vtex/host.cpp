#include "vtex/host.h"

#include "common/credential_rules.h"
#include "common/errors.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace morvelta::vtex {

std::string vtex_base_url_template(std::string_view tmpl) {
    if (!tmpl.empty())
        return std::string(tmpl);
    const char *env = std::getenv(BASE_URL_SETTING);
    return env && *env ? std::string(env) : std::string(DEFAULT_BASE_URL_TEMPLATE);
}

namespace {

std::mutex g_accounts_mutex;
std::map<std::string, std::string, std::less<>> &registered_accounts() {
    static std::map<std::string, std::string, std::less<>> accounts;
    return accounts;
}

} // namespace

void register_account_base_url(std::string account, std::string base_url_template) {
    std::lock_guard lock(g_accounts_mutex);
    registered_accounts()[std::move(account)] = std::move(base_url_template);
}

std::string vtex_base_url_template_for(std::string_view account) {
    {
        std::lock_guard lock(g_accounts_mutex);
        auto &accounts = registered_accounts();
        if (auto it = accounts.find(account); it != accounts.end())
            return it->second;
    }
    return vtex_base_url_template();
}

std::string vtex_base_url(std::string_view account, std::string_view tmpl) {
    if (vtex_account_fault(account) != AccountFault::None)
        throw InvalidArgumentError("Account VTEX invalida: '" + std::string(account) + "'");

    std::string t = vtex_base_url_template(tmpl);
    constexpr std::string_view MARK = "{account}";
    for (auto pos = t.find(MARK); pos != std::string::npos;
         pos = t.find(MARK, pos + account.size()))
        t.replace(pos, MARK.size(), account);
    while (!t.empty() && t.back() == '/')
        t.pop_back();
    return t;
}

std::vector<std::pair<std::string, std::string>> vtex_headers(const VtexAccess &a) {
    return {{"X-VTEX-API-AppKey", a.key},
            {"X-VTEX-API-AppToken", a.token},
            {"Accept", "application/json"}};
}

} // namespace morvelta::vtex
