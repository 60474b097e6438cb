/*
 * Supplies the OAuth client data and builds the addresses of Google's endpoints. read_settings
 * gathers values without touching those in use; set_settings installs a set, and settings returns
 * a copy under the same mutex. endpoint reads the base URL on each call, so a replacement applies
 * from the next address built.
 */
#include "google_integration/config.h"

#include "common/text.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace morvelta::google_integration {

namespace {

std::mutex &settings_mutex() {
    static std::mutex m;
    return m;
}

GoogleSettings &current() {
    static GoogleSettings s;
    return s;
}

// An unset variable and a blank one both read as empty.
std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? trim(v) : std::string();
}

std::string_view host_de(Papel papel) {
    switch (papel) {
    case Papel::Autorizacao:
        return "https://accounts.google.com";
    case Papel::Token:
    case Papel::Revogacao:
        return "https://oauth2.googleapis.com";
    case Papel::Admin:
        return "https://analyticsadmin.googleapis.com";
    case Papel::Data:
        return "https://analyticsdata.googleapis.com";
    case Papel::SearchConsole:
        break;
    }
    // SearchConsole leaves the switch to end here.
    return "https://www.googleapis.com";
}

} // namespace

// "openid" and "email" bring the ID token from which concluir_conexao reads the address.
std::string escopos() {
    return "openid email " + std::string(ESCOPO_GA) + " " + std::string(ESCOPO_GSC);
}

GoogleSettings read_settings(const std::filesystem::path &secrets_file) {
    GoogleSettings s;
    bool do_arquivo = false;
    if (std::ifstream in(secrets_file, std::ios::binary); in) {
        std::stringstream ss;
        ss << in.rdbuf();
        auto j = nlohmann::json::parse(ss.str(), nullptr, false);
        if (j.is_object()) {
            auto texto = [&](const char *k) {
                auto it = j.find(k);
                return it != j.end() && it->is_string() ? trim(it->get<std::string>())
                                                        : std::string();
            };
            s.client_id = texto("client_id");
            s.client_secret = texto("client_secret");
            do_arquivo = true;
        }
    }
    // File or environment, not a mixture: a JSON object without client_id leaves it empty, and the
    // variables are not consulted.
    if (!do_arquivo) {
        s.client_id = env("MORVELTA_GOOGLE_CLIENT_ID");
        s.client_secret = env("MORVELTA_GOOGLE_CLIENT_SECRET");
    }
    s.base_url = env("MORVELTA_GOOGLE_BASE_URL");
    // Paths start with "/", so a slash kept here would be doubled.
    while (s.base_url.ends_with('/'))
        s.base_url.pop_back();
    return s;
}

GoogleSettings settings() {
    std::lock_guard lock(settings_mutex());
    return current();
}

void set_settings(GoogleSettings s) {
    std::lock_guard lock(settings_mutex());
    current() = std::move(s);
}

std::string endpoint(Papel papel, std::string_view path) {
    std::string base = settings().base_url;
    if (base.empty())
        base = host_de(papel);
    return base + std::string(path);
}

} // namespace morvelta::google_integration
