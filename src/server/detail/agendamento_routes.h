#pragma once
// Handlers of the stock-snapshot schedules: availability, one client's schedule (read, save,
// cancel, fire now, ask the scheduler, open the folder), the list, the run log and the history
// workbook.

#include "server/http.h"

namespace morvelta::server::detail {

Response agendamento_status(const Request &req);
Response agendamento_obter(const Request &req);
Response agendamento_salvar(const Request &req);
Response agendamento_cancelar(const Request &req);
Response agendamento_testar(const Request &req);
Response agendamento_verificar(const Request &req);
Response agendamento_abrir_pasta(const Request &req);
Response agendamento_historico(const Request &req);
Response agendamentos_listar(const Request &req);
Response agendamentos_execucoes(const Request &req);

} // namespace morvelta::server::detail
