#pragma once
// The client store: the database file, its creation and migrations (`init_db`), and the
// registered clients with their protected credentials.

#include "model/json.h" // Json = nlohmann::ordered_json
#include "model/records.h"
#include "store/platform_meta.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::store {

class Connection;

/// Sets the data folder (DB_FILE = data_dir/"vtex_clientes.db") and the program folder APP_DIR.
/// An empty `data_dir` makes the data folder unknown again (data_dir_set), as before any call.
void set_paths(const std::filesystem::path &data_dir, const std::filesystem::path &app_dir);
std::filesystem::path DB_FILE();
std::filesystem::path data_dir();
/// Whether set_paths gave a data folder: it is known (the kept order details live there;
/// without it nothing is kept).
bool data_dir_set();
std::filesystem::path APP_DIR();

/// Creates and migrates the database: recovery of an older location, the tables of clients,
/// integrations, schedules, run log, stock history and Google link, and the migrations of the
/// first file formats. Prints its status lines and warnings to standard output; a migration
/// failure never stops it. Throws DbError only when the database cannot be opened or created.
void init_db();

/// Every client in id order, with its newest integration's platform and credentials.
std::vector<ClientRecord> load_clients();
/// The client with id `cid`, if any.
std::optional<ClientRecord> client_by_id(std::int64_t cid);
/// The client named `nome` with the lowest id, if any (names are not unique).
std::optional<ClientRecord> client_by_name(std::string_view nome);

/// Longest client name, in characters.
inline constexpr std::size_t MAX_CLIENT_NAME_CHARS = 200;
/// Throws ValidationError when `nome` is longer than MAX_CLIENT_NAME_CHARS characters or holds
/// a control character.
void check_client_name(std::string_view nome);

/// The result of validating a client body: the platform key, its catalogue entry and the
/// credential map (trimmed values in the catalogue's field order).
struct ValidatedClient {
    std::string platform;
    const PlatformMeta *meta = nullptr;
    std::vector<std::pair<std::string, std::string>> credentials;
};
/// Validates the body `d` (`nome`, `platform`, credential fields); throws ValidationError with
/// "Preencha o nome do cliente", "Plataforma invalida" or "Preencha todos os campos".
ValidatedClient _validar_cliente(const Json &d);

/// Adds a client in one transaction; throws ValidationError, or DbError with nothing written.
void db_add_client(const Json &d);
/// Updates client `cid` in one transaction and returns the client rows changed (0 when there is
/// no such client, with nothing changed). Throws ValidationError (checked first) or DbError.
std::int64_t db_update_client(std::int64_t cid, const Json &d);
/// Cancels the client's schedule (when a canceller is set), then deletes its integrations,
/// Google link and client row in one transaction; returns the client rows deleted (0 or 1).
std::int64_t db_delete_client(std::int64_t cid);

/// Body of GET /api/platforms: one object per platform, `id`, `label` and `fields`.
Json platforms_json();

/// The schedule module registers this so deleting a client cancels its schedule first.
void set_schedule_canceller(std::function<void(std::int64_t cid)> f);

/// Extra set-up that the Google and schedule modules run inside `init_db` on its open
/// connection, after the store has created their tables (steps "Google link" and "schedule"):
/// for example their `configure(DB_FILE)` and the request-log filter.
using InitHook = std::function<void(Connection &conn, const std::filesystem::path &db_file)>;
void set_google_init_hook(InitHook f);
void set_schedule_init_hook(InitHook f);

} // namespace morvelta::store
