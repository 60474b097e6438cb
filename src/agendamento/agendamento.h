#pragma once
// Stock-snapshot schedules: at most one per client, stored in `agendamentos` and mirrored into
// the system's task scheduler as a task that starts this program headless with "--agendado"
// and the client id. The database row is the authority; the task is re-created on every save.
// The next run is computed from the row alone; only on request is the scheduler asked what it
// really holds, to fire the task now, or the folder opened.

#include "common/brt.h"
#include "common/errors.h"
#include "model/json.h"
#include "platform/scheduler.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::store {
class Connection;
}

namespace morvelta::agendamento {

inline constexpr std::array<std::string_view, 3> TIPOS_VALIDOS = {"diario", "unico", "semanal"};
/// Weekday codes; position 0 is Monday.
inline constexpr std::array<std::string_view, 7> DIAS_VALIDOS = {"MON", "TUE", "WED", "THU",
                                                                 "FRI", "SAT", "SUN"};
/// A time of day "HH:MM", 24-hour, two digits each.
inline constexpr const char *RE_HORARIO = R"(^([01]\d|2[0-3]):[0-5]\d$)";
/// A date "YYYY-MM-DD" (the pattern alone does not prove the date exists).
inline constexpr const char *RE_DATA = R"(^\d{4}-\d{2}-\d{2}$)";

/// The module's expected failures: `motivo` is the code the page chooses its text by.
class AgendamentoError : public ExpectedError {
  public:
    AgendamentoError(std::string motivo, std::string mensagem)
        : ExpectedError(std::move(motivo), std::move(mensagem), 400) {}
};

/// A schedule row under its column names plus `proxima_execucao` (text or null); `listar`
/// adds `cliente_nome`.
using ScheduleRecord = Json;

/// Sets the database file and the root of default folders (its folder + "Agendamentos").
void configure(const std::filesystem::path &db_path);
/// Creates or upgrades the tables and indexes on `conn`; safe on every start.
void init_schema(store::Connection &conn);

/// True in a development build rather than the packaged executable.
bool is_dev_mode();

/// Which scheduler holds the tasks: "windows" (the Task Scheduler) or "cron" (the user's
/// crontab), so that the page names the right one.
std::string nome_agendador();

struct Disponibilidade {
    bool ok = true;
    std::optional<std::string> motivo;
    std::optional<std::string> mensagem;
};
/// Not available inside the Android host.
Disponibilidade disponivel();

/// The default destination folder of the client named `nome_cliente`.
std::string pasta_padrao(std::string_view nome_cliente);

std::optional<ScheduleRecord> obter(std::int64_t cliente_id);
/// Validates, creates the folder, replaces the task and stores the row; returns `obter`.
/// Throws AgendamentoError.
ScheduleRecord salvar(std::int64_t cliente_id, const std::string &tipo,
                      const std::optional<std::string> &horario,
                      const std::optional<std::string> &data, const std::string &pasta_destino,
                      const std::optional<std::vector<std::string>> &dias_semana);
/// True when a schedule existed and was removed (task and row).
bool cancelar(std::int64_t cliente_id);
/// Every schedule whose client exists, with `cliente_nome`, ordered by client name. Calls
/// `sincronizar_tarefas` first.
std::vector<ScheduleRecord> listar();
/// Rewrites the scheduler's tasks whose times no longer fire at their schedule's Brasilia time
/// on this machine (platform::Scheduler::sync); returns the task names rewritten. Never throws
/// for the scheduler: one that cannot be read or written is tried again next time.
std::vector<std::string> sincronizar_tarefas();

/// The next run of the row `cfg` (`tipo`, `horario`, `data`, `dias_semana`) after `agora`, as
/// ISO 8601 with offset -03:00, or nothing.
std::optional<std::string>
proxima_execucao(const Json &cfg, std::optional<std::chrono::system_clock::time_point> agora = {});

/// {`proxima_execucao_windows`, `status_windows`} as the scheduler tells, or nothing when it
/// does not know the task.
std::optional<Json> consultar_tarefa_real(const std::string &task_name);
/// Starts the client's task now. Throws AgendamentoError.
bool disparar_tarefa(std::int64_t cliente_id);
/// Opens the client's destination folder in the file manager. Throws AgendamentoError.
bool abrir_pasta(std::int64_t cliente_id);

// ---- Internal operations (public for the tests) ---------------------------------------------

std::string _task_name(std::int64_t cliente_id);
/// The command of the client's task: the executable set by `set_executavel` with "--agendado",
/// the id and the extra arguments and environment given there.
platform::TaskCommand _comando_agendado(std::int64_t cliente_id);
/// Creates the scheduler's task `task_name` for the client's command and the schedule (the
/// day list for "semanal", the date for "unico"). Throws AgendamentoError.
void _criar_tarefa(const std::string &task_name, std::int64_t cliente_id, const std::string &tipo,
                   const std::string &horario, const std::string &data,
                   const std::string &dias_semana);
/// Deletes the task; one that does not exist counts as deleted. Throws AgendamentoError for a
/// scheduler that does not answer or cannot be started.
void _apagar_tarefa(const std::string &task_name);
/// Expands a leading "~", creates the folder with its parents and probes it with a write;
/// returns the folder as stored ("." for an empty text). Throws AgendamentoError
/// "pasta_invalida".
std::string _validar_pasta(const std::string &pasta);

// ---- Set-up by the program and seams for the tests ------------------------------------------

/// What the task starts: `executavel` (this program), then "--agendado" and the id, then
/// `args_extra` (such as "--data-dir" and the data folder), with `env_extra` set around it.
void set_executavel(std::filesystem::path executavel, std::vector<std::string> args_extra = {},
                    std::vector<std::pair<std::string, std::string>> env_extra = {});
/// Settings for one client's task on top of `set_executavel`'s (the demo store's address for
/// the demo client).
using ComandoExtra = std::function<std::vector<std::pair<std::string, std::string>>(std::int64_t)>;
void set_comando_extra(ComandoExtra f);
/// Registers the module with the client store: its tables' set-up inside `init_db`
/// (`configure` and `init_schema`) and the cancelling of a deleted client's schedule.
void instalar();
/// Replaces the system scheduler (nullptr restores it).
void set_scheduler(std::shared_ptr<platform::Scheduler> s);
/// Every "now" of the module: the program clock's calendar time (common/clock.h, where tests
/// move it).
std::chrono::system_clock::time_point _agora();

/// "YYYY-MM-DDTHH:MM:SS-03:00" of an instant: common's.
using morvelta::iso_brt;
/// The database file set by `configure`.
std::filesystem::path _db_path();

} // namespace morvelta::agendamento
