#pragma once
// Table definitions of the shared database file that belong to the schedule and Google link
// modules. `init_db` creates them; those modules' own `init_schema` may call these too.
// Both are idempotent and upgrade files of older versions.

namespace morvelta::store {

class Connection;

/// `agendamentos` (with the `dias_semana` upgrade), `agendamento_execucoes`, `estoque_historico`
/// (with the `referencia`, `variacao`, `ean` upgrades) and their indexes.
void init_schema_agendamento(Connection &conn);

/// `google_contas` and `cliente_google`.
void init_schema_google(Connection &conn);

} // namespace morvelta::store
