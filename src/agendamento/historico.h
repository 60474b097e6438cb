#pragma once
// The run log of the headless runs, the change-only stock history and the two workbooks drawn
// from them: the snapshot of one run and the history grid of SKUs by run dates.

#include "model/json.h"
#include "model/records.h"
#include "model/vendas_perdidas.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::agendamento {

/// A run log row under its column names plus `cliente_nome`.
using RunRecord = Json;

/// Appends one run log row stamped with the present moment (UTC-3).
void registrar_execucao(std::int64_t cliente_id, const std::string &status,
                        const std::string &mensagem = "", std::int64_t skus_processados = 0,
                        std::int64_t skus_alterados = 0);

/// Runs of existing clients, newest first, at most `limit`; all clients when `cliente_id` is
/// absent.
std::vector<RunRecord> listar_execucoes(std::optional<std::int64_t> cliente_id = std::nullopt,
                                        int limit = 50);

struct ResultadoHistorico {
    std::int64_t total = 0;     // input items, skipped ones included
    std::int64_t alterados = 0; // history rows written
};

/// Records today's quantity of every SKU whose quantity differs from its last recorded one
/// (all of them on a first run), in one transaction; units whose stock was not read
/// (`estoque_nao_lido`) are skipped; a second run on the same day replaces
/// that day's row. `dia` ("YYYY-MM-DD") replaces today (the demo store's first history).
ResultadoHistorico gravar_historico(std::int64_t cliente_id,
                                    const std::vector<LegacyStockItem> &stock_legacy,
                                    const std::optional<std::string> &dia = std::nullopt);

/// True when the client has at least one history row.
bool tem_historico(std::int64_t cliente_id);

/// The history rows that tell the client's quantities from `de` to `ate` ("YYYY-MM-DD"): every
/// row dated in that span and, for each SKU, its last row before `de` (its quantity on `de`
/// until the next change). Ordered by SKU and date.
std::vector<HistoricoEstoqueLinha>
historico_do_periodo(std::int64_t cliente_id, const std::string &de, const std::string &ate);

/// The snapshot workbook "Estoque" (bytes of the .xlsx file).
std::string montar_excel_estoque(const std::string &client_name,
                                 const std::vector<LegacyStockItem> &stock_legacy,
                                 const std::string &platform_label = "Loja");

/// The history workbook "Historico" (bytes). Throws AgendamentoError "sem_historico" when the
/// client has no history row.
std::string montar_relatorio_historico(std::int64_t cliente_id, const std::string &client_name);

/// "DD/MM/YYYY HH:MM" of the present UTC-3 moment (the workbooks' stamps).
std::string carimbo_brt();

} // namespace morvelta::agendamento
