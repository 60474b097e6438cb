#pragma once
// The start and run patterns every job kind follows. A kind supplies its runner (the stages
// that read and compute) and its results; the pattern owns the record, the progress callback,
// the event loop, the stop signal and the one-step final update.
//
//   auto client = jobs::cliente_por_nome(d.value("client", ""));   // 400 "Cliente nao encontrado"
//   std::string id = jobs::start_job([client, df, dt](jobs::JobContext& job) {
//       auto orders = jobs::run_stage(job.loop, read_orders(client, df, dt, job.cb));
//       return std::make_shared<const MyResults>(std::move(orders));
//   });
//   return Json{{"job_id", id}};

#include "common/progress.h"
#include "jobs/job_registry.h"
#include "model/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace morvelta::net {
class Sleeper;
} // namespace morvelta::net

namespace morvelta::jobs {

/// What a runner receives: its job id, the event loop of its thread (current for the whole
/// run; see `run_stage`) and the job's progress callback.
struct JobContext {
    const std::string &job_id;
    asio::io_context &loop;
    const ProgressCallback &cb;
};

/// A job kind's work. Returns the results, stored with status "done" after the final
/// "Concluido!" call. Lets OperacaoCancelada and every failure escape: the pattern turns them
/// into "cancelled" and "error".
using JobRunner = std::function<std::shared_ptr<const JobResults>(JobContext &job)>;

/// The run pattern on the calling thread for the existing record `job_id`: a fresh event loop,
/// the runner, then cb("Concluido!", 1.0) (the last stop check) and status "done" with the
/// results in one step. OperacaoCancelada ends the job "cancelled"; an ExpectedError ends it
/// "error" with its `mensagem` (and `motivo` when not empty); any other failure "error" with its
/// text. Never throws.
void run_job(const std::string &job_id, const JobRunner &runner, JobRegistry &registry = JOBS);

/// Jobs that run at once in the process; the others wait for a free slot.
inline constexpr std::size_t MAX_JOBS_RUNNING = 8;

/// The start pattern's steps 3-5: creates the record ("running", 0, "Iniciando..."), hands it
/// to a free job slot (a detached thread that runs `run_job`) or, when all MAX_JOBS_RUNNING are
/// taken, queues it with MSG_AGUARDANDO, and returns the job id at once. Throws
/// std::system_error when no thread can be started (the record then ends "error").
std::string start_job(JobRunner runner, JobRegistry &registry = JOBS);
/// The same, the record carrying `info` for the job list.
std::string start_job(JobInfo info, JobRunner runner, JobRegistry &registry = JOBS);

/// Makes `sleeper` the Sleeper of every job loop that starts from now on; null keeps the real
/// one. A seam for the tests of the layers above, whose jobs then wait without waiting (their
/// clock is the program's, common/clock.h); the program never calls it.
void set_job_sleeper(std::shared_ptr<net::Sleeper> sleeper);

/// Gives `loop` the sleeper set by set_job_sleeper, if any: every event loop a job makes (the
/// batch makes one per client) waits the same way.
void install_job_sleeper(asio::io_context &loop);

/// The start pattern's step 2: the client named `nome` with the lowest id, taken afresh from
/// the store (the copy the job keeps). Throws ValidationError "Cliente nao encontrado".
ClientRecord cliente_por_nome(std::string_view nome);
/// The client with id `id` (names are not unique, so the page sends the id). Throws
/// ValidationError "Cliente nao encontrado".
ClientRecord cliente_por_id(std::int64_t id);

} // namespace morvelta::jobs
