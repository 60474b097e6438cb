#pragma once
// The system's task scheduler behind one small interface: a task is a name, a command (the
// program and its arguments as data, never a shell line built from user text) and a schedule.
// Windows: the Task Scheduler through `schtasks`. Linux: the user's crontab, one line per task
// marked with the task's name.
//
// The argument building and output reading of `schtasks` are pure functions (namespace
// `schtasks`), so they are tested on every platform; only the process part is Windows code.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::platform {

/// What a task starts: `executable` with `args`, and `env` set on top of the scheduler's own
/// bare environment (a Linux user's private config folder when it is not the default one).
struct TaskCommand {
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

/// When a task fires: `tipo` "diario", "semanal" or "unico"; `horario` "HH:MM"; `data`
/// "YYYY-MM-DD" for "unico"; `dias` weekday codes ("MON" ... "SUN") for "semanal". The time and
/// the date are Brasilia time (UTC-3); a scheduler that keeps the machine's local clock converts.
struct TaskSchedule {
    std::string tipo;
    std::string horario;
    std::string data;
    std::vector<std::string> dias;
};

/// One task as `Scheduler::sync` compares it.
struct TaskSpec {
    std::string name;
    TaskCommand cmd;
    TaskSchedule when;
};

/// What the scheduler itself says of a task, as it says it.
struct TaskState {
    std::string proxima_execucao;
    std::string status;
};

/// A scheduler request that did not succeed.
class SchedulerError : public std::runtime_error {
  public:
    enum class Kind {
        Refused,    // the scheduler ran and refused; `detail` is its own text
        Timeout,    // it did not answer within the time limit
        NotStarted, // its tool could not be started; `detail` is the system's error text
    };
    SchedulerError(Kind kind, std::string detail)
        : std::runtime_error(detail), m_kind(kind), m_detail(std::move(detail)) {}
    Kind kind() const noexcept { return m_kind; }
    const std::string &detail() const noexcept { return m_detail; }

  private:
    Kind m_kind;
    std::string m_detail;
};

/// How long one scheduler request may take.
inline constexpr std::chrono::seconds SCHEDULER_TIMEOUT{20};

class Scheduler {
  public:
    virtual ~Scheduler() = default;
    /// False when this scheduler cannot store `cmd` (Windows: its text is over 261 characters).
    virtual bool command_fits(const TaskCommand &cmd) const = 0;
    /// Creates (or replaces) the task `name`. Throws SchedulerError.
    virtual void create(const std::string &name, const TaskCommand &cmd,
                        const TaskSchedule &when) = 0;
    /// Deletes the task `name`; a task that does not exist counts as deleted. Throws
    /// SchedulerError only for a time-out or a tool that does not start.
    virtual void remove(const std::string &name) = 0;
    /// What the scheduler holds for `name`, or nothing when it does not know the task.
    virtual std::optional<TaskState> query(const std::string &name) = 0;
    /// Starts the task `name` (whose command is `cmd`) now, without waiting for it.
    virtual void run_now(const std::string &name, const TaskCommand &cmd) = 0;
    /// Rewrites those of `tasks` whose stored times no longer match their schedule on this
    /// machine (its offset from UTC changed since they were written: a new time zone, daylight
    /// saving); a task that is missing or that starts another command is left alone. Returns
    /// the names rewritten. Throws SchedulerError. Schedulers that keep Brasilia time
    /// themselves have nothing to do.
    virtual std::vector<std::string> sync(const std::vector<TaskSpec> &tasks) {
        (void)tasks;
        return {};
    }
};

/// This system's scheduler: `schtasks` on Windows, the user's crontab elsewhere (the program
/// named by MORVELTA_CRONTAB, default "crontab", read with "-l" and written whole with "-").
std::unique_ptr<Scheduler> system_scheduler();

namespace schtasks {

/// The longest command text the Task Scheduler accepts.
inline constexpr std::size_t MAX_COMANDO = 261;

/// The command as the scheduler stores it: the executable in double quotes, then each
/// argument after one space, in double quotes only when it contains a space.
std::string comando_texto(const TaskCommand &cmd);
/// True when the command text is at most MAX_COMANDO characters.
bool comando_cabe(const TaskCommand &cmd);

/// `/create /tn NAME /tr COMMAND /f` and the schedule's arguments; "unico" writes its date day
/// first (DD/MM/YYYY), or month first (MM/DD/YYYY) when `mes_primeiro`.
std::vector<std::string> argumentos_criar(const std::string &name, const std::string &comando,
                                          const TaskSchedule &when, bool mes_primeiro = false);
std::vector<std::string> argumentos_apagar(const std::string &name);
std::vector<std::string> argumentos_consultar(const std::string &name);
std::vector<std::string> argumentos_disparar(const std::string &name);

/// The scheduler's message for a failure: its error output, or its normal output when that is
/// empty, trimmed and cut to its first 200 characters.
std::string detalhe(std::string_view out, std::string_view err);

/// True when a refused "unico" creation should be tried again with the month-first date: the
/// message (error output, else normal output) mentions "data" in any case.
bool pede_mes_primeiro(std::string_view out, std::string_view err);

/// Reads the output of a `/query /fo CSV /nh`: nothing for a non-zero status, empty output or a
/// first line of fewer than three fields; else its second and third fields, unquoted.
std::optional<TaskState> ler_consulta(int status, std::string_view out);

} // namespace schtasks

namespace cron {

/// The machine's offset from UTC at an instant (east positive).
using Deslocamento = std::function<std::chrono::minutes(std::chrono::system_clock::time_point)>;
/// The machine's own offset, as its local time zone gives it at `t`.
std::chrono::minutes deslocamento_local(std::chrono::system_clock::time_point t);

/// The crontab line of task `name`: minute, hour, day, month and weekday fields, the command
/// (each word quoted for the shell, `%` and `\` written so that cron passes them on whole) and
/// the marker "# " + `name`. cron fires at the machine's local clock, so the schedule's Brasilia
/// time is converted with the machine's offset `desl` (for "diario" and "semanal" the offset of
/// the next run after `agora`); a day that moves shifts the weekdays and the date with it.
/// "unico" fires on its day and month and runs the command only in its year.
std::string linha(const std::string &name, const TaskCommand &cmd, const TaskSchedule &when,
                  std::chrono::system_clock::time_point agora = std::chrono::system_clock::now(),
                  const Deslocamento &desl = deslocamento_local);

/// The line `line` without its time fields and year guard: what it runs, and its marker.
std::string_view comando_da_linha(std::string_view line);

/// `table` with the line of `name` replaced by `line` (appended when absent; removed when
/// `line` is empty); every other line is kept as it was.
std::string substituir(std::string_view table, const std::string &name, const std::string &line);

/// The line of `name` in `table`, if any.
std::optional<std::string> encontrar(std::string_view table, const std::string &name);

/// The next moment (machine local time) at which the line `line` fires after `agora`, or
/// nothing when it never fires again (a "unico" of a past year or moment).
std::optional<std::chrono::system_clock::time_point>
proxima(std::string_view line, std::chrono::system_clock::time_point agora);

} // namespace cron

} // namespace morvelta::platform
