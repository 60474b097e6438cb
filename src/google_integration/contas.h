#pragma once
// The linked Google accounts and the per-client choice of GA4 property and Search Console site,
// in the shared database file. Refresh tokens are kept protected for the current user; a plain
// value of an earlier version is read as is and written back protected on the next save.

#include "model/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::store {
class Connection;
}

namespace morvelta::google_integration {

/// Remembers the database file and reads the installation's settings (config.h).
void configure(const std::filesystem::path &db_path);
/// Creates the two tables (idempotent).
void init_schema(store::Connection &conn);
/// Has the store's `init_db` run `configure`, `init_schema` and the request-log filter on the
/// file it opens (store::set_google_init_hook).
void registrar_na_abertura_do_banco();

/// (ok, motivo, mensagem) of whether the link can be used in this host and installation.
struct Disponibilidade {
    bool ok = false;
    std::string motivo;
    std::string mensagem;
};
Disponibilidade disponivel();

struct ContaResumo {
    std::int64_t id = 0;
    std::string email;
    std::string status;
    bool tem_ga = false;
    bool tem_gsc = false;
};
std::vector<ContaResumo> listar_contas();
Json to_json(const ContaResumo &c);

struct Vinculo {
    std::int64_t conta_id = 0;
    std::string ga4_property_id;
    std::string ga4_nome;
    std::string gsc_site_url;
    std::string email;
    std::string status;
};
std::optional<Vinculo> get_vinculo(std::int64_t cliente_id);
Json to_json(const Vinculo &v);

/// Saves the client's link; throws GoogleError "vinculo_vazio", "propriedade_invalida",
/// "conta_inexistente" or "cliente_inexistente".
void set_vinculo(std::int64_t cliente_id, std::int64_t conta_id, std::string ga4_property_id = "",
                 std::string ga4_nome = "", std::string gsc_site_url = "");
void del_vinculo(std::int64_t cliente_id);

/// One stored account, its refresh token unprotected (empty when missing or unreadable).
struct Conta {
    std::int64_t id = 0;
    std::string email;
    std::string refresh_token;
    std::string scopes;
    std::string status;
};
std::optional<Conta> _ler_conta(std::int64_t conta_id);
/// True when `scope` (blank-separated) holds `escopo` as a whole word.
bool tem_escopo(const std::string &scopes, std::string_view escopo);

/// Inserts the account of `email` or updates it (the refresh token only when one was issued;
/// scopes replaced; status "ok"). Returns its id.
std::int64_t _salvar_conta(const std::string &email, const std::string &refresh_token,
                           const std::string &scopes);
bool _conta_existe_por_email(const std::string &email);
void _marcar_expirada(std::int64_t conta_id);
/// Deletes every link of the account and the account, in one transaction.
void _apagar_conta(std::int64_t conta_id);

/// Only decimal digits (and at least one).
bool so_digitos(std::string_view s);

} // namespace morvelta::google_integration
