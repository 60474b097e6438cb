/*
 * Creates the schedule, run log, stock history and Google tables, and brings older files up to the
 * same columns. Each step tolerates being repeated, so both functions can run on a database that
 * is already complete. CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a new
 * column needs an add_column_if_missing call after the CREATE as well.
 */
#include "store/schema.h"

#include "store/db.h"
#include "store/detail/sql_util.h"

#include <string>

namespace morvelta::store {

namespace detail {

void add_column_if_missing(Connection &conn, std::string_view table, std::string_view declaration) {
    try {
        // Identifiers cannot be bound as parameters, so both arguments become SQL text and must be
        // fixed strings from the code. An added NOT NULL column needs a non-null default, which
        // fills the existing rows.
        conn.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(declaration));
    } catch (const DbError &e) {
        // SQLite reports this case with the general SQLITE_ERROR code, so only the message tells
        // it apart from other failures.
        if (std::string_view(e.what()).starts_with("duplicate column name"))
            return;
        throw;
    }
}

} // namespace detail

void init_schema_agendamento(Connection &conn) {
    // The client id is the primary key, so a client has at most one schedule.
    conn.exec("CREATE TABLE IF NOT EXISTS agendamentos ("
              "cliente_id INTEGER PRIMARY KEY REFERENCES clientes(id), "
              "tipo TEXT NOT NULL, "
              "horario TEXT NOT NULL, "
              "data TEXT NOT NULL DEFAULT '', "
              "pasta_destino TEXT NOT NULL, "
              "task_name TEXT NOT NULL, "
              "criado_em TEXT NOT NULL, "
              "dias_semana TEXT NOT NULL DEFAULT '')");
    // Files from before weekly schedules lack the weekday column.
    detail::add_column_if_missing(conn, "agendamentos", "dias_semana TEXT NOT NULL DEFAULT ''");

    conn.exec("CREATE TABLE IF NOT EXISTS agendamento_execucoes ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "cliente_id INTEGER NOT NULL, "
              "executado_em TEXT NOT NULL, "
              "status TEXT NOT NULL, "
              "mensagem TEXT NOT NULL DEFAULT '', "
              "skus_processados INTEGER NOT NULL DEFAULT 0, "
              "skus_alterados INTEGER NOT NULL DEFAULT 0)");
    // The UNIQUE rule allows one row per client, SKU and `data` value; a plain second INSERT for
    // the same three fails.
    conn.exec("CREATE TABLE IF NOT EXISTS estoque_historico ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "cliente_id INTEGER NOT NULL, "
              "sku_id TEXT NOT NULL, "
              "data TEXT NOT NULL, "
              "quantidade INTEGER NOT NULL, "
              "nome TEXT NOT NULL DEFAULT '', "
              "categoria TEXT NOT NULL DEFAULT '', "
              "referencia TEXT NOT NULL DEFAULT '', "
              "variacao TEXT NOT NULL DEFAULT '', "
              "ean TEXT NOT NULL DEFAULT '', "
              "UNIQUE(cliente_id, sku_id, data))");
    conn.exec("CREATE INDEX IF NOT EXISTS idx_agendamento_execucoes_cliente "
              "ON agendamento_execucoes(cliente_id, executado_em)");
    // The index behind UNIQUE ends in `data`; this one ends in `id`, so one SKU's rows can be read
    // in id order without sorting.
    conn.exec("CREATE INDEX IF NOT EXISTS idx_estoque_historico_sku "
              "ON estoque_historico(cliente_id, sku_id, id)");
    // Older history tables had only name and category as descriptive columns.
    for (const char *col : {"referencia", "variacao", "ean"})
        detail::add_column_if_missing(conn, "estoque_historico",
                                      std::string(col) + " TEXT NOT NULL DEFAULT ''");
}

void init_schema_google(Connection &conn) {
    conn.exec("CREATE TABLE IF NOT EXISTS google_contas ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "email TEXT NOT NULL UNIQUE, "
              "refresh_token TEXT NOT NULL, "
              "scopes TEXT NOT NULL DEFAULT '', "
              "status TEXT NOT NULL DEFAULT 'ok', "
              "criado_em TEXT NOT NULL)");
    // One link per client, while `conta_id` is not unique, so several clients can share an
    // account.
    conn.exec("CREATE TABLE IF NOT EXISTS cliente_google ("
              "cliente_id INTEGER PRIMARY KEY REFERENCES clientes(id), "
              "conta_id INTEGER NOT NULL REFERENCES google_contas(id), "
              "ga4_property_id TEXT NOT NULL DEFAULT '', "
              "ga4_nome TEXT NOT NULL DEFAULT '', "
              "gsc_site_url TEXT NOT NULL DEFAULT '')");
}

} // namespace morvelta::store
