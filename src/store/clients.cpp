/*
 * Keeps the registered clients in a SQLite database: the name in clientes, the platform and the
 * protected credentials in integracoes. Call set_paths first, because DB_FILE is derived from the
 * data folder, and then init_db, which creates the tables that the other operations query. A save
 * takes the request body through _validar_cliente, credentials_text and protect_data before its
 * transaction opens; a read joins each client to its newest integration and undoes the protection.
 * The database operations open their own connections, so what they share in memory is the paths
 * and callbacks of StoreState, guarded by its mutex.
 */
#include "store/clients.h"

#include "common/credential_rules.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/protect.h"
#include "store/db.h"
#include "store/detail/sql_util.h"
#include "store/detail_store.h"
#include "store/schema.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace morvelta::store {

namespace fs = std::filesystem;

namespace {

constexpr const char *DB_NAME = "vtex_clientes.db";
constexpr const char *LEGACY_JSON_NAME = "vtex_clientes.json";

// The paths start as the current directory, so DB_FILE gives ./vtex_clientes.db until set_paths is
// called; paths_set tells that default apart from a folder that was really given.
struct StoreState {
    std::mutex mu;
    fs::path data_dir = ".";
    fs::path app_dir = ".";
    bool paths_set = false;
    std::function<void(std::int64_t)> canceller;
    InitHook google_hook;
    InitHook schedule_hook;
};

// Built on first use, so a setter may be called from another unit's static initialisation without
// depending on the order of start-up.
StoreState &state() {
    static StoreState s;
    return s;
}

void say(const std::string &line) { std::cout << line << std::endl; }

/// A connection for the store's own writes: deleted and replaced content (credentials) is
/// overwritten in the file instead of lingering in free pages.
Connection open_store() {
    Connection conn = _db();
    conn.exec("PRAGMA secure_delete = ON");
    return conn;
}

/// The text under `key` of the body, or empty when missing or not text.
std::string body_text(const Json &d, const char *key) {
    if (!d.is_object())
        return {};
    auto it = d.find(key);
    // A value of another type counts as missing: {"nome": 5} is refused as an empty name instead
    // of raising a JSON type error.
    if (it == d.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Writes a single line; invalid UTF-8 becomes the replacement character, where the default handler
// would throw.
std::string dump_json(const Json &j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds one JSON object in the order of the pairs: account "loja", key "k" and token "t" give
// {"account":"loja","key":"k","token":"t"}.
std::string credentials_text(const std::vector<std::pair<std::string, std::string>> &creds) {
    Json m = Json::object();
    for (const auto &[k, v] : creds)
        m[k] = v;
    return dump_json(m);
}

/// Reads a stored credential map: plain JSON of an earlier version ("{...}") or protected.
std::vector<std::pair<std::string, std::string>> read_credentials(const std::string &stored) {
    // The first character alone decides the format, so this relies on protected text never
    // starting with a brace.
    std::string text = stored.starts_with("{") ? stored : platform::unprotect_data(stored);
    Json m = Json::parse(text);
    if (!m.is_object())
        throw std::runtime_error("as credenciais nao sao um objeto JSON");
    std::vector<std::pair<std::string, std::string>> out;
    // A value that is not text is kept as its JSON form, so a stored number 5 is read as "5" and
    // does not make the whole map unreadable.
    for (auto it = m.begin(); it != m.end(); ++it)
        out.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : dump_json(*it));
    return out;
}

// Runs before the database is opened, while a missing file can still be noticed. An existing
// database in the data folder is left alone, and a failure is only printed, so start-up goes on
// with a new database.
void recover_old_location() {
    fs::path db = DB_FILE();
    fs::path old = APP_DIR() / DB_NAME;
    try {
        if (fs::exists(db) || !fs::exists(old))
            return;
        if (fs::weakly_canonical(old) == fs::weakly_canonical(db))
            return;
        // A copy, not a move: the old file stays where it was. Without an overwrite option
        // copy_file also fails if the target has appeared since the check above.
        fs::copy_file(old, db);
        say("  Banco de clientes recuperado da pasta antiga.");
    } catch (const std::exception &e) {
        say(std::string("  [aviso] recuperacao de banco antigo: ") + e.what());
    }
}

// The entries carry no platform; migrate_to_integracoes later files these clients under "vtex".
struct LegacyJsonClient {
    std::string nome, account, key, token;
};

// All or nothing: one entry that lacks any of the four keys throws, so the caller imports no
// client from the list and keeps the file.
std::vector<LegacyJsonClient> read_legacy_json(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("nao foi possivel ler " + path_to_utf8(file));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json list = Json::parse(bytes);
    if (!list.is_array())
        throw std::runtime_error(path_to_utf8(file.filename()) + " nao e uma lista");
    std::vector<LegacyJsonClient> out;
    for (const auto &o : list) {
        auto field = [&](const char *k) {
            if (!o.is_object() || !o.contains(k))
                throw std::runtime_error(std::string("chave ausente: ") + k);
            const Json &v = o.at(k);
            return v.is_string() ? v.get<std::string>() : dump_json(v);
        };
        out.push_back({field("nome"), field("account"), field("key"), field("token")});
    }
    return out;
}

// Imports the JSON list with the credentials still in the plain columns of clientes, so
// migrate_to_integracoes has to follow on the same start. On an error before the commit the
// transaction is rolled back and the file stays for the next start.
void migrate_legacy_json(Connection &conn) {
    fs::path file = data_dir() / LEGACY_JSON_NAME;
    try {
        if (!fs::exists(file))
            return;
        auto clients = read_legacy_json(file);
        // Takes the write lock before counting, so no other connection can add clients between the
        // count and the inserts.
        Transaction tx(conn);
        {
            auto count = conn.prepare("SELECT COUNT(*) AS n FROM clientes");
            count.step();
            // Clients already in the table mean that the list is not imported, so a file that
            // could not be removed after an earlier commit does not produce duplicates. Leaving
            // here ends the transaction without a commit.
            if (count.integer("n") != 0 || clients.empty())
                return;
        }
        // The file is deleted once its clients are in the database, and the next step moves
        // their credentials into the protected form: make sure that form is available first,
        // or the file stays for the next start instead of a plain copy in the database.
        platform::protect_data("");
        auto ins = conn.prepare("INSERT INTO clientes (nome, account, \"key\", token, avisa_me) "
                                "VALUES (?, ?, ?, ?, '')");
        for (const auto &c : clients) {
            // SQLite refuses to bind values to a statement that has been stepped and not reset; on
            // the first pass the reset changes nothing.
            ins.reset();
            ins.bind_all(c.nome, c.account, c.key, c.token);
            ins.run();
        }
        // The commit has to come before the file is removed; in the opposite order a failed commit
        // would lose the list.
        tx.commit();
        // The credentials now live in the database (protected by the next step); no plain
        // copy is kept.
        fs::remove(file);
        say("  Migrados " + std::to_string(clients.size()) + " clientes do JSON.");
    } catch (const std::exception &e) {
        say(std::string("  [aviso] migracao: ") + e.what());
    }
}

// Handles just the clients without an integration row, so a repeated run finds nothing to do. The
// inserts and the blanking of the plain columns share one transaction: after a failure the old
// columns are intact and the next start tries again.
void migrate_to_integracoes(Connection &conn) {
    try {
        Transaction tx(conn);
        struct Legacy {
            std::int64_t id;
            std::string stored;
        };
        // The rows are collected first because the inserts below change the very table that the
        // NOT EXISTS test reads. Protection also happens while collecting, so if it throws,
        // nothing has been written yet.
        std::vector<Legacy> rows;
        {
            auto sel = conn.prepare(
                "SELECT c.id, c.account, c.\"key\", c.token FROM clientes c "
                "WHERE NOT EXISTS (SELECT 1 FROM integracoes i WHERE i.cliente_id = c.id) "
                "ORDER BY c.id");
            while (sel.step())
                rows.push_back({sel.integer("id"), platform::protect_data(credentials_text(
                                                       {{"account", sel.text("account")},
                                                        {"key", sel.text("key")},
                                                        {"token", sel.text("token")}}))});
        }
        auto ins = conn.prepare(
            "INSERT INTO integracoes (cliente_id, platform, credentials_json) VALUES (?, ?, ?)");
        // The columns are declared NOT NULL, so they are emptied with '' and stay in the table.
        auto clear =
            conn.prepare("UPDATE clientes SET account = '', \"key\" = '', token = '' WHERE id = ?");
        for (const auto &r : rows) {
            ins.reset();
            ins.bind_all(r.id, "vtex", r.stored);
            ins.run();
            clear.reset();
            clear.bind_all(r.id);
            clear.run();
        }
        const auto n = rows.size();
        // On an ordinary start there is nothing to move: the transaction ends without a commit and
        // no status line is printed.
        if (n == 0)
            return;
        tx.commit();
        say("  Migrados " + std::to_string(n) + " clientes para integracoes (platform=vtex).");
    } catch (const std::exception &e) {
        say(std::string("  [aviso] migracao clientes->integracoes: ") + e.what());
    }
}

// Returns a copy of the chosen field, so the lock is released before the caller uses it. A
// callback run under this lock that asked for data_dir() would deadlock, since std::mutex is not
// recursive.
template <typename F> F copy_locked(F StoreState::*member) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    return s.*member;
}

} // namespace

// ---- Paths --------------------------------------------------------------------------------

void set_paths(const fs::path &data_dir, const fs::path &app_dir) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    s.data_dir = data_dir;
    s.app_dir = app_dir;
    // With an empty folder DB_FILE becomes the bare file name, relative to the working directory,
    // while data_dir_set answers false.
    s.paths_set = !data_dir.empty();
}

fs::path data_dir() { return copy_locked(&StoreState::data_dir); }
bool data_dir_set() { return copy_locked(&StoreState::paths_set); }
fs::path APP_DIR() { return copy_locked(&StoreState::app_dir); }
// Worked out on each call, so a later set_paths affects the next connection and not those already
// open.
fs::path DB_FILE() { return data_dir() / DB_NAME; }

// Replaces the previous canceller; an empty function removes it, because db_delete_client tests
// the copy before calling it.
void set_schedule_canceller(std::function<void(std::int64_t)> f) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    s.canceller = std::move(f);
}

// Takes effect only if it is set before init_db reaches the Google step, as the hook is not run at
// registration.
void set_google_init_hook(InitHook f) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    s.google_hook = std::move(f);
}

void set_schedule_init_hook(InitHook f) {
    auto &s = state();
    std::lock_guard lock(s.mu);
    s.schedule_hook = std::move(f);
}

// ---- init_db ------------------------------------------------------------------------------

void init_db() {
    {
        std::error_code ec;
        fs::create_directories(data_dir(), ec); // a failure shows when the file is opened
    }
    // Must come before open_store: opening creates an empty file, and the old database would then
    // no longer be copied.
    recover_old_location();
    Connection conn = open_store();
    // The account, key and token columns serve the migrations; clients added by db_add_client hold
    // empty text there and keep their credentials in integracoes.
    conn.exec("CREATE TABLE IF NOT EXISTS clientes ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "nome TEXT NOT NULL, "
              "account TEXT NOT NULL, "
              "\"key\" TEXT NOT NULL, "
              "token TEXT NOT NULL, "
              "avisa_me TEXT NOT NULL DEFAULT '')");
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older clientes table
    // gets its column here. SQLite accepts a new NOT NULL column only with a default that is not
    // NULL.
    detail::add_column_if_missing(conn, "clientes", "avisa_me TEXT NOT NULL DEFAULT ''");
    // Nothing here limits a client to one integration row, which is why the readers pick the one
    // with the highest id.
    conn.exec("CREATE TABLE IF NOT EXISTS integracoes ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "cliente_id INTEGER NOT NULL, "
              "platform TEXT NOT NULL, "
              "credentials_json TEXT NOT NULL, "
              "FOREIGN KEY(cliente_id) REFERENCES clientes(id))");

    const fs::path db_file = DB_FILE();
    init_schema_google(conn);
    if (auto hook = copy_locked(&StoreState::google_hook))
        hook(conn, db_file);
    init_schema_agendamento(conn);
    if (auto hook = copy_locked(&StoreState::schedule_hook))
        hook(conn, db_file);

    // The order matters: the first migration puts plain credentials into clientes and the second
    // moves them, protected, into integracoes. Both need the tables created above.
    migrate_legacy_json(conn);
    migrate_to_integracoes(conn);
}

// ---- Clients ------------------------------------------------------------------------------

namespace {

// The clients the query's WHERE clause `where` selects (with `bind` binding its parameters), in
// id order, each with its newest integration; only their own credentials are unprotected.
template <class Bind>
std::vector<ClientRecord> query_clients(const char *where, Bind bind, const char *limit = "") {
    Connection conn = _db();
    // The subquery picks one integration per client: of rows 3 and 7 it joins 7. The LEFT JOIN
    // keeps clients that have none. The where and limit texts become part of the SQL, so they must
    // be fixed strings, with values passed through bind.
    auto st = conn.prepare(
        std::string(
            "SELECT c.id, c.nome, c.avisa_me, i.platform, i.credentials_json FROM clientes c "
            "LEFT JOIN integracoes i ON i.id = "
            "(SELECT MAX(id) FROM integracoes WHERE cliente_id = c.id) ") +
        where + " ORDER BY c.id" + limit);
    bind(st);
    std::vector<ClientRecord> out;
    while (st.step()) {
        ClientRecord r;
        r.id = st.integer("id");
        r.nome = st.text("nome");
        r.avisa_me = st.text("avisa_me");
        r.platform = st.optional_text("platform");
        // Platform is NULL only when the join found no integration, since the column itself is NOT
        // NULL; the credentials then stay empty.
        if (r.platform) {
            // Unreadable credentials cost only this client its map: the record is still returned,
            // with its platform set and no credentials, and the rest of the list loads.
            try {
                r.credentials = read_credentials(st.text("credentials_json"));
            } catch (const std::exception &e) {
                say("  [aviso] credenciais invalidas para cliente " + std::to_string(r.id) + ": " +
                    e.what());
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<ClientRecord> first_of(std::vector<ClientRecord> found) {
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

} // namespace

std::vector<ClientRecord> load_clients() {
    return query_clients("", [](Statement &) {});
}

std::optional<ClientRecord> client_by_id(std::int64_t cid) {
    return first_of(query_clients("WHERE c.id = ?1", [&](Statement &st) { st.bind(1, cid); }));
}

std::optional<ClientRecord> client_by_name(std::string_view nome) {
    // The lowest id wins: names are not unique.
    return first_of(query_clients(
        "WHERE c.nome = ?1", [&](Statement &st) { st.bind(1, nome); }, " LIMIT 1"));
}

// The limit counts characters, not bytes: 200 times "é" is 400 bytes and equals its own prefix,
// while 201 times is 402 bytes, longer than the 400-byte prefix, and is refused. An empty name
// passes here; _validar_cliente refuses it beforehand.
void check_client_name(std::string_view nome) {
    // The name travels in file names and download headers: it stays short and on one line.
    if (utf8_prefix(nome, MAX_CLIENT_NAME_CHARS).size() < nome.size())
        throw ValidationError("O nome do cliente deve ter no maximo " +
                              std::to_string(MAX_CLIENT_NAME_CHARS) + " caracteres");
    // The unsigned type matters: as a signed char, the bytes of accented letters would be
    // negative, thus below 0x20, and would be refused as control characters.
    for (unsigned char c : nome)
        if (c < 0x20 || c == 0x7f)
            throw ValidationError("O nome do cliente nao pode ter quebras de linha, tabulacoes "
                                  "ou outros caracteres de controle");
}

namespace {

// The values the connectors would refuse at every run, refused at the save with the field named
// as the form labels it; the rules are the connectors' own (common/credential_rules.h).
void check_credential(std::string_view platform, const PlatformField &f, const std::string &value) {
    const std::string campo(f.label);
    if (platform == "vtex" && f.key == "account") {
        // Empty passes because _validar_cliente has already refused empty fields with its own
        // message.
        switch (vtex_account_fault(value)) {
        case AccountFault::None:
        case AccountFault::Empty:
            return;
        case AccountFault::Blanks:
            throw ValidationError("O campo " + campo +
                                  " nao pode ter espacos: informe so o nome da conta "
                                  "(ex.: minhaloja)");
        case AccountFault::FullAddress:
            throw ValidationError("No campo " + campo +
                                  " informe so o nome da conta (ex.: minhaloja), sem https:// e "
                                  "sem .vtexcommercestable.com.br");
        case AccountFault::BadCharacters:
            throw ValidationError("O campo " + campo +
                                  " aceita so letras, numeros e hifens (ex.: minhaloja)");
        }
        return;
    }
    // Shopify takes a bare domain (sent over https); the others need the full address.
    std::string_view bare_scheme;
    if (platform == "shopify" && f.key == "shop_domain")
        bare_scheme = "https";
    else if (!((platform == "woocommerce" && f.key == "site_url") ||
               (platform == "magento" && f.key == "base_url")))
        return;
    // An empty bare_scheme means that the value must bring its own scheme; the same variable then
    // selects which NotHttp message fits the field.
    switch (store_address_fault(value, bare_scheme)) {
    case AddressFault::None:
        return;
    case AddressFault::NotHttp:
        throw ValidationError(bare_scheme.empty()
                                  ? "O campo " + campo +
                                        " precisa ser um endereco http:// ou https:// "
                                        "(ex.: https://minhaloja.com.br)"
                                  : "O campo " + campo +
                                        " precisa ser o dominio da loja "
                                        "(ex.: minhaloja.myshopify.com) ou um endereco https://");
    case AddressFault::PlainHttp:
        throw ValidationError("O campo " + campo +
                              " precisa comecar com https://: por http as credenciais seriam "
                              "enviadas sem criptografia");
    }
}

/// Whether saving `v` changes client `cid`'s platform or credentials (another account, or other
/// keys to it): its kept order details then go. Unreadable stored credentials count as changed.
bool integration_changes(Connection &conn, std::int64_t cid, const ValidatedClient &v) {
    // Has to run before the caller updates integracoes, or the new values would be compared with
    // themselves.
    auto st = conn.prepare("SELECT platform, credentials_json FROM integracoes WHERE id = "
                           "(SELECT MAX(id) FROM integracoes WHERE cliente_id = ?)");
    st.bind(1, cid);
    if (!st.step())
        return true;
    if (st.text("platform") != v.platform)
        return true;
    try {
        auto old = read_credentials(st.text("credentials_json"));
        // Both sides are sorted so that only names and values count, not their order; the copy
        // leaves the order in v untouched. Comparing the decoded maps also makes a plain stored
        // map equal to a protected one with the same content.
        std::sort(old.begin(), old.end());
        auto now = v.credentials;
        std::sort(now.begin(), now.end());
        return old != now;
    } catch (const std::exception &) {
        return true;
    }
}

/// Deletes the client's kept order details; a failure is told, not raised: the save is done.
void drop_kept_details(std::int64_t cid) {
    try {
        drop_detail_store(cid);
    } catch (const std::exception &e) {
        say("  [aviso] pedidos guardados do cliente " + std::to_string(cid) +
            " nao apagados: " + e.what());
    }
}

} // namespace

// Checks the name, then the platform, then that no field is empty, and only then the form of the
// values. Body entries outside the platform's field list are ignored. The name is not part of the
// result, so callers read and trim it again.
ValidatedClient _validar_cliente(const Json &d) {
    if (trim(body_text(d, "nome")).empty())
        throw ValidationError("Preencha o nome do cliente");
    check_client_name(trim(body_text(d, "nome")));
    ValidatedClient v;
    v.platform = body_text(d, "platform");
    v.meta = platform_meta(v.platform);
    if (!v.meta)
        throw ValidationError("Plataforma invalida");
    for (const auto &f : v.meta->fields) {
        std::string key(f.key);
        std::string value = trim(body_text(d, key.c_str()));
        if (value.empty())
            throw ValidationError("Preencha todos os campos");
        v.credentials.emplace_back(std::move(key), std::move(value));
    }
    // Index i fits both lists because the loop above added exactly one credential per field, in
    // field order. A separate loop lets an empty field anywhere be reported before a badly formed
    // one.
    for (std::size_t i = 0; i < v.credentials.size(); ++i)
        check_credential(v.platform, v.meta->fields[i], v.credentials[i].second);
    return v;
}

void db_add_client(const Json &d) {
    ValidatedClient v = _validar_cliente(d);
    std::string nome = trim(body_text(d, "nome"));
    // Validation and protection come before the transaction, so a failure in either writes nothing
    // and the write lock is held only for the inserts.
    std::string stored = platform::protect_data(credentials_text(v.credentials));
    Connection conn = open_store();
    Transaction tx(conn);
    conn.run("INSERT INTO clientes (nome, account, \"key\", token, avisa_me) "
             "VALUES (?, '', '', '', ?)",
             nome, body_text(d, "avisa_me"));
    // Read before the next insert, which would replace the value with the id of the integration
    // row.
    std::int64_t cid = conn.last_insert_rowid();
    conn.run("INSERT INTO integracoes (cliente_id, platform, credentials_json) VALUES (?, ?, ?)",
             cid, v.platform, stored);
    tx.commit();
}

std::int64_t db_update_client(std::int64_t cid, const Json &d) {
    ValidatedClient v = _validar_cliente(d);
    std::string nome = trim(body_text(d, "nome"));
    std::string stored = platform::protect_data(credentials_text(v.credentials));
    Connection conn = open_store();
    Transaction tx(conn);
    std::int64_t n = conn.run("UPDATE clientes SET nome = ?, avisa_me = ? WHERE id = ?", nome,
                              body_text(d, "avisa_me"), cid);
    // SQLite counts a matched row even when its values stay the same, so zero means that no client
    // has this id.
    if (n == 0) {
        tx.rollback();
        return 0;
    }
    const bool other_store = integration_changes(conn, cid, v);
    // Updates every integration row of the client, not just the newest, so no older row keeps the
    // previous credentials.
    std::int64_t rows =
        conn.run("UPDATE integracoes SET platform = ?, credentials_json = ? WHERE cliente_id = ?",
                 v.platform, stored, cid);
    // A client left without an integration row would otherwise lose what was just saved.
    if (rows == 0)
        conn.run(
            "INSERT INTO integracoes (cliente_id, platform, credentials_json) VALUES (?, ?, ?)",
            cid, v.platform, stored);
    tx.commit();
    // Done after the commit, so a save that fails leaves the kept details in place.
    if (other_store)
        drop_kept_details(cid);
    return n;
}

std::int64_t db_delete_client(std::int64_t cid) {
    // The schedule module writes through its own connection, so it runs before our
    // transaction takes the write lock.
    if (auto cancel = copy_locked(&StoreState::canceller))
        cancel(cid);
    Connection conn = open_store();
    Transaction tx(conn);
    // Dependent rows go first: integracoes references clientes, and with foreign keys enforced the
    // client row could not be deleted before them.
    conn.run("DELETE FROM integracoes WHERE cliente_id = ?", cid);
    conn.run("DELETE FROM cliente_google WHERE cliente_id = ?", cid);
    std::int64_t n = conn.run("DELETE FROM clientes WHERE id = ?", cid);
    tx.commit();
    // The details go only once a client row has really been deleted and the deletion is committed.
    if (n != 0)
        drop_kept_details(cid);
    return n;
}

Json platforms_json() {
    Json list = Json::array();
    for (const auto &m : PLATFORM_META) {
        Json fields = Json::array();
        for (const auto &f : m.fields) {
            Json jf = {{"key", f.key},
                       {"label", f.label},
                       {"type", f.type},
                       {"placeholder", f.placeholder}};
            // The key is left out when the flag is off, so a reader has to take its absence as
            // false.
            if (f.display)
                jf["display"] = true;
            fields.push_back(std::move(jf));
        }
        list.push_back({{"id", m.id}, {"label", m.label}, {"fields", std::move(fields)}});
    }
    return list;
}

} // namespace morvelta::store
