/*
 * Stores Google accounts and the link of a client to one of them, in SQLite. The store's opening
 * hook calls configure, which sets the path that abrir later reads; the public operations then
 * open a connection of their own for the call. Refresh tokens are protected in _salvar_conta and
 * turned back into text in _ler_conta, while listings never load them. Operations that check or
 * change several rows do so in one transaction that takes effect at its commit.
 */
#include "google_integration/contas.h"

#include "common/calendar_time.h"
#include "common/clock.h"
#include "common/runtime.h"
#include "common/text.h"
#include "google_integration/conexao.h"
#include "google_integration/config.h"
#include "google_integration/errors.h"
#include "google_integration/filtro_log.h"
#include "platform/protect.h"
#include "store/clients.h"
#include "store/db.h"
#include "store/schema.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace morvelta::google_integration {

namespace {

// Function-local statics are built on first use, in a thread-safe way, so the order in which
// source files initialize does not matter.
std::mutex &path_mutex() {
    static std::mutex m;
    return m;
}

// Hands out a bare reference, so read or write it only while holding path_mutex.
std::filesystem::path &db_path_ref() {
    static std::filesystem::path p;
    return p;
}

// Copies the path under the lock and opens the file after releasing it, so a slow open does not
// hold up configure. Before configure has set a path the store's default file is used.
store::Connection abrir() {
    std::filesystem::path p;
    {
        std::lock_guard lock(path_mutex());
        p = db_path_ref();
    }
    return store::Connection(p.empty() ? store::DB_FILE() : p);
}

// Gives, for example, "2024-03-05T14:07:09+00:00". The offset is literal text, true only because
// utc_tm supplies the fields.
std::string agora_utc_iso() {
    std::time_t t = std::chrono::system_clock::to_time_t(wall_now());
    const std::tm tm = utc_tm(t);
    char out[40];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return out;
}

/// The stored refresh token as plain text: unprotected, or a plain legacy value as is; a value
/// that cannot be unprotected (another user's file) counts as missing.
std::string token_legivel(const std::string &stored) {
    if (!platform::is_protected(stored))
        return stored;
    try {
        return platform::unprotect_data(stored);
    } catch (const std::exception &) {
        // An unreadable token does not hide the account: _ler_conta still returns it, with an
        // empty refresh_token.
        return {};
    }
}

} // namespace

void configure(const std::filesystem::path &db_path) {
    {
        std::lock_guard lock(path_mutex());
        db_path_ref() = db_path;
    }
    // Access tokens are asked for by account id, and ids belong to one database file. A token kept
    // for id 3 of the former file must not serve id 3 of the new one.
    _esquecer_tokens();
    set_settings(read_settings(store::APP_DIR() / ARQUIVO_SEGREDOS));
}

void init_schema(store::Connection &conn) { store::init_schema_google(conn); }

void registrar_na_abertura_do_banco() {
    // The schema is created on the connection the store passes in, not on a second one from abrir.
    store::set_google_init_hook([](store::Connection &conn, const std::filesystem::path &db) {
        configure(db);
        init_schema(conn);
        instalar_filtro_de_log();
    });
}

// The platform is checked first, so Android gets its own reason even with no client id. An empty
// client_secret does not make the link unavailable.
Disponibilidade disponivel() {
    if (is_android())
        return {false, "android",
                "A integracao com o Google ainda nao esta disponivel no Android."};
    if (settings().client_id.empty())
        return {false, "sem_config", "Integracao com o Google nao configurada nesta versao."};
    return {true, "", ""};
}

// Compares word by word, since a plain substring search would also accept a longer scope that
// contains `escopo`. For "x y" and "y", the first word "x" differs, two characters are dropped,
// and the remaining "y" has no blank, so it is compared whole.
bool tem_escopo(const std::string &scopes, std::string_view escopo) {
    std::string_view s = scopes;
    while (!s.empty()) {
        auto fim = s.find(' ');
        if (s.substr(0, fim) == escopo)
            return true;
        if (fim == std::string_view::npos)
            break;
        s.remove_prefix(fim + 1);
    }
    return false;
}

bool so_digitos(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<ContaResumo> listar_contas() {
    auto conn = abrir();
    // The refresh token is left out of the query, so the listing neither unprotects it nor can
    // fail on it.
    auto st = conn.prepare("SELECT id, email, status, scopes FROM google_contas ORDER BY id");
    std::vector<ContaResumo> out;
    while (st.step()) {
        std::string scopes = st.text("scopes");
        out.push_back({st.integer("id"), st.text("email"), st.text("status"),
                       tem_escopo(scopes, ESCOPO_GA), tem_escopo(scopes, ESCOPO_GSC)});
    }
    return out;
}

Json to_json(const ContaResumo &c) {
    return Json{{"id", c.id},
                {"email", c.email},
                {"status", c.status},
                {"tem_ga", c.tem_ga},
                {"tem_gsc", c.tem_gsc}};
}

std::optional<Vinculo> get_vinculo(std::int64_t cliente_id) {
    auto conn = abrir();
    // The inner join means a link whose account row is gone reads as no link. Columns are fetched
    // by position below, so the SELECT order and the Vinculo fields must change together.
    auto st = conn.prepare("SELECT v.conta_id, v.ga4_property_id, v.ga4_nome, v.gsc_site_url, "
                           "c.email, c.status FROM cliente_google v "
                           "JOIN google_contas c ON c.id = v.conta_id WHERE v.cliente_id = ?");
    st.bind(1, cliente_id);
    if (!st.step())
        return std::nullopt;
    return Vinculo{st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
}

Json to_json(const Vinculo &v) {
    return Json{{"conta_id", v.conta_id}, {"ga4_property_id", v.ga4_property_id},
                {"ga4_nome", v.ga4_nome}, {"gsc_site_url", v.gsc_site_url},
                {"email", v.email},       {"status", v.status}};
}

// Saves the whole choice, not a change to it: passing only a Search Console site clears a GA4
// property saved before. Text checks come first, before the database is opened.
void set_vinculo(std::int64_t cliente_id, std::int64_t conta_id, std::string ga4_property_id,
                 std::string ga4_nome, std::string gsc_site_url) {
    ga4_property_id = trim(ga4_property_id);
    ga4_nome = trim(ga4_nome);
    gsc_site_url = trim(gsc_site_url);
    if (ga4_property_id.empty() && gsc_site_url.empty())
        throw GoogleError("vinculo_vazio",
                          "Escolha pelo menos a propriedade do GA4 ou o site do Search Console.");
    if (!ga4_property_id.empty() && !so_digitos(ga4_property_id))
        throw GoogleError("propriedade_invalida", "ID de propriedade do GA4 invalido.");
    auto conn = abrir();
    // The existence checks and the write share one transaction, so the account and client found
    // are those the link is written against.
    store::Transaction tx(conn);
    auto existe = [&](const char *sql, std::int64_t id) {
        auto st = conn.prepare(sql);
        st.bind(1, id);
        return st.step();
    };
    if (!existe("SELECT 1 FROM google_contas WHERE id = ?", conta_id))
        throw GoogleError("conta_inexistente", "Conta Google nao encontrada.");
    if (!existe("SELECT 1 FROM clientes WHERE id = ?", cliente_id))
        throw GoogleError("cliente_inexistente", "Cliente nao encontrado.");
    // One row per client: a second save hits the conflict on cliente_id and overwrites the fields.
    // ON CONFLICT needs a unique index or primary key on that column.
    conn.run("INSERT INTO cliente_google (cliente_id, conta_id, ga4_property_id, ga4_nome, "
             "gsc_site_url) VALUES (?, ?, ?, ?, ?) ON CONFLICT(cliente_id) DO UPDATE SET "
             "conta_id = excluded.conta_id, ga4_property_id = excluded.ga4_property_id, "
             "ga4_nome = excluded.ga4_nome, gsc_site_url = excluded.gsc_site_url",
             cliente_id, conta_id, ga4_property_id, ga4_nome, gsc_site_url);
    tx.commit();
}

void del_vinculo(std::int64_t cliente_id) {
    auto conn = abrir();
    // A client without a link is no error; the statement then deletes nothing.
    conn.run("DELETE FROM cliente_google WHERE cliente_id = ?", cliente_id);
}

std::optional<Conta> _ler_conta(std::int64_t conta_id) {
    auto conn = abrir();
    auto st = conn.prepare(
        "SELECT id, email, refresh_token, scopes, status FROM google_contas WHERE id = ?");
    st.bind(1, conta_id);
    if (!st.step())
        return std::nullopt;
    return Conta{st.integer(0), st.text(1), token_legivel(st.text(2)), st.text(3), st.text(4)};
}

bool _conta_existe_por_email(const std::string &email) {
    auto conn = abrir();
    auto st = conn.prepare("SELECT 1 FROM google_contas WHERE email = ?");
    st.bind(1, email);
    return st.step();
}

// The email decides between update and insert. An empty `refresh_token` means none was issued this
// time: an existing account keeps its stored one, a new account is inserted with an empty one.
std::int64_t _salvar_conta(const std::string &email, const std::string &refresh_token,
                           const std::string &scopes) {
    // Protect before the transaction: a missing user key fails here with nothing written.
    std::string novo =
        refresh_token.empty() ? std::string() : platform::protect_data(refresh_token);
    auto conn = abrir();
    store::Transaction tx(conn);
    auto st = conn.prepare("SELECT id, refresh_token FROM google_contas WHERE email = ?");
    st.bind(1, email);
    std::int64_t id = 0;
    if (st.step()) {
        id = st.integer(0);
        std::string guardado = st.text(1);
        // A plain token of an earlier version is written back protected.
        if (novo.empty() && !guardado.empty() && !platform::is_protected(guardado))
            novo = platform::protect_data(guardado);
        // Still empty here means there is nothing to write, as the stored token is already
        // protected or empty. This branch leaves the column out, because writing `novo` would
        // erase the token.
        if (novo.empty())
            conn.run("UPDATE google_contas SET scopes = ?, status = 'ok' WHERE id = ?", scopes, id);
        else
            conn.run("UPDATE google_contas SET refresh_token = ?, scopes = ?, status = 'ok' "
                     "WHERE id = ?",
                     novo, scopes, id);
    } else {
        conn.run("INSERT INTO google_contas (email, refresh_token, scopes, status, criado_em) "
                 "VALUES (?, ?, ?, 'ok', ?)",
                 email, novo, scopes, agora_utc_iso());
        // Must be read on the same connection before another insert, since SQLite keeps this value
        // per connection.
        id = conn.last_insert_rowid();
    }
    tx.commit();
    return id;
}

// Leaves token, scopes and links in place, so a later _salvar_conta for the same email sets the
// status back to 'ok' and the clients keep their choice.
void _marcar_expirada(std::int64_t conta_id) {
    auto conn = abrir();
    conn.run("UPDATE google_contas SET status = 'expirada' WHERE id = ?", conta_id);
}

void _apagar_conta(std::int64_t conta_id) {
    auto conn = abrir();
    store::Transaction tx(conn);
    // Links go first, so no statement leaves a link pointing at a deleted account; the transaction
    // keeps a failure between the two from removing only the links.
    conn.run("DELETE FROM cliente_google WHERE conta_id = ?", conta_id);
    conn.run("DELETE FROM google_contas WHERE id = ?", conta_id);
    tx.commit();
}

} // namespace morvelta::google_integration
