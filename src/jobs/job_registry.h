#pragma once
// The registry of background jobs (`JOBS`) and the record of one job (`JobRecord`). One mutex
// guards the registry and its records: every insertion and every multi-key update is one
// critical section, so a reader that sees status "done" also sees every result key.

#include "common/progress.h"
#include "model/json.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvelta::jobs {

/// The results of one job kind, stored whole with status "done" and never changed afterwards.
/// A job kind derives from this and keeps its results as structs; download routes read them
/// back with `JobRegistry::results_of<Kind>`.
class JobResults {
  public:
    virtual ~JobResults() = default;
    /// Adds to `out` the result keys that the status route passes on for a done job (of
    /// `orders`, `stock`, `a`, `b`, `details`, `total_compras`, `total_usuarios`, `rec_capt`,
    /// `resultado`, `serie_a`, `serie_b`, those this kind has). Keys that stay on the server
    /// (the client, the periods, the lists as sent) are not added.
    virtual void add_status_keys(Json &out) const = 0;
};

/// Keys a job shows on every status answer, running or finished (a batch's per-client rows).
/// The job's own thread changes them while the status route reads them, so an implementation
/// guards its state itself.
class JobLiveKeys {
  public:
    virtual ~JobLiveKeys() = default;
    /// Adds the live keys to `out`.
    virtual void add_live_keys(Json &out) const = 0;
};

inline constexpr std::string_view STATUS_RUNNING = "running";
inline constexpr std::string_view STATUS_DONE = "done";
inline constexpr std::string_view STATUS_ERROR = "error";
inline constexpr std::string_view STATUS_CANCELLED = "cancelled";

/// The message of a job that waits for a free slot (see `MAX_JOBS_RUNNING`).
inline constexpr std::string_view MSG_AGUARDANDO = "Aguardando outros relatorios terminarem...";
/// Finished jobs whose records (and results) are kept; an older one is forgotten, its
/// downloads answer 404 "nao disponivel".
inline constexpr std::size_t FINISHED_JOBS_KEPT = 30;

/// What a job is, as the job list shows it: its kind ("extract", "products", "monitor",
/// "compare", "ruptura", ...), the client's name and the period (empty when the kind has none).
struct JobInfo {
    std::string tipo;
    std::string client;
    std::string df, dt;
    /// Keys shown on every status answer of the job; null for the single reports.
    std::shared_ptr<const JobLiveKeys> live = nullptr;
};

/// One job's record; `JobRegistry::get` hands out copies taken under the lock.
struct JobRecord {
    std::string id;
    JobInfo info;
    std::chrono::system_clock::time_point inicio; // when the record was created
    std::uint64_t seq = 0;                        // creation order in this run
    std::string status{STATUS_RUNNING};
    double progress = 0.0;
    std::string msg = "Iniciando...";
    bool cancel = false;
    bool waiting = false; // queued for a free slot; the runner has not started
    std::optional<std::string> motivo;
    std::shared_ptr<const JobResults> results; // set together with status "done"
};

class JobRegistry {
  public:
    /// Stores a new record ("running", 0, "Iniciando...", started now) under a fresh id and
    /// returns the id.
    std::string create(JobInfo info = {});

    /// A copy of the record of `id`, or nothing for an unknown id.
    std::optional<JobRecord> get(const std::string &id) const;

    /// The stop request: a running job gets `cancel` true and `msg` "Parando..."; one still
    /// waiting for a slot ends "cancelled" at once; a finished one is left as it is. Returns
    /// false for an unknown id.
    bool request_cancel(const std::string &id);

    /// A job queued behind the running ones: `msg` MSG_AGUARDANDO until `begin_run`.
    void mark_waiting(const std::string &id);
    /// The job leaves the queue to run: true, with `msg` "Iniciando..." again when it waited;
    /// false when it was stopped (or forgotten) meanwhile.
    bool begin_run(const std::string &id);

    /// One progress update of a running job: raises OperacaoCancelada when the job was asked to
    /// stop (changing nothing); otherwise `msg` becomes `msg` when given and `progress` becomes
    /// `pct` rounded to 2 decimals when given, both in one step.
    void update_progress(const std::string &id, const std::optional<std::string> &msg,
                         std::optional<double> pct);

    /// The final step of a successful run: status "done" with its results, in one step.
    void finish_done(const std::string &id, std::shared_ptr<const JobResults> results);
    /// Status "cancelled", msg "Cancelado pelo usuario", progress 0, in one step.
    void finish_cancelled(const std::string &id);
    /// Status "error", msg `mensagem`, progress 0 and `motivo` when not empty, in one step.
    void finish_error(const std::string &id, const std::string &mensagem,
                      const std::string &motivo = {});

    /// True while any record has status "running" (the update route refuses then).
    bool any_running() const;

    /// Copies of every record, newest first.
    std::vector<JobRecord> list() const;

    /// The results of a done job of kind `R`, or nullptr when the job is unknown, not done, or
    /// of another kind.
    template <class R> std::shared_ptr<const R> results_of(const std::string &id) const {
        auto rec = get(id);
        if (!rec || rec->status != STATUS_DONE)
            return nullptr;
        return std::dynamic_pointer_cast<const R>(rec->results);
    }

  private:
    // The final step of a running job: `change` and the bookkeeping of finished jobs.
    template <class Change> void finish(const std::string &id, Change change);
    // Notes `id` as finished (under the lock) and takes out the records of the finished jobs
    // beyond FINISHED_JOBS_KEPT, for the caller to release outside the lock.
    std::vector<JobRecord> note_finished(const std::string &id);
    // Releases `old` records and gives the memory of their results back to the system.
    static void release(std::vector<JobRecord> old);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, JobRecord> m_jobs;
    std::deque<std::string> m_finished; // oldest first
    std::uint64_t m_next_seq = 0;
};

/// The process-wide registry. Never destroyed, so job threads still running while the process
/// ends never meet a destroyed registry.
extern JobRegistry &JOBS;

/// A new job id: the first 8 characters of a random version-4 UUID (8 lowercase hex digits).
std::string novo_job_id();

/// The progress callback bound to job `job_id` of `registry` (see `update_progress`).
ProgressCallback _fazer_cb(const std::string &job_id, JobRegistry &registry = JOBS);

/// The answer of the status route for `rec`: `status`, `progress`, `msg`, `motivo` when
/// present and, only when done, the kind's passed-on result keys.
Json job_status_json(const JobRecord &rec);

/// One entry of the job list: `id`, `tipo`, `client`, `df`, `dt`, `status`, `progress`, `msg`
/// and `inicio` (ISO 8601 in BRT with its offset). Never the results nor anything of the
/// client beyond its name.
Json job_list_entry_json(const JobRecord &rec);

} // namespace morvelta::jobs
