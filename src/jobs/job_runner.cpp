#include "jobs/job_runner.h"

#include "common/errors.h"
#include "net/time.h"
#include "platform/memory.h"
#include "store/clients.h"

#include <asio/io_context.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace morvelta::jobs {

namespace {

struct JobTime {
    std::mutex mutex;
    std::shared_ptr<net::Sleeper> sleeper;
};

JobTime &job_time() {
    static JobTime t;
    return t;
}

} // namespace

void install_job_sleeper(asio::io_context &loop) {
    JobTime &t = job_time();
    std::shared_ptr<net::Sleeper> sleeper;
    {
        std::lock_guard lock(t.mutex);
        sleeper = t.sleeper;
    }
    net::install_sleeper(loop, std::move(sleeper));
}

void set_job_sleeper(std::shared_ptr<net::Sleeper> sleeper) {
    JobTime &t = job_time();
    std::lock_guard lock(t.mutex);
    t.sleeper = std::move(sleeper);
}

void run_job(const std::string &job_id, const JobRunner &runner, JobRegistry &registry) {
    try {
        const ProgressCallback cb = _fazer_cb(job_id, registry);
        std::shared_ptr<const JobResults> results;
        {
            asio::io_context loop;
            install_job_sleeper(loop);
            JobContext job{job_id, loop, cb};
            results = runner(job);
        } // the loop closes here, before the final call
        cb(std::string("Concluido!"), 1.0);
        registry.finish_done(job_id, std::move(results));
    } catch (const OperacaoCancelada &) {
        registry.finish_cancelled(job_id);
    } catch (const ExpectedError &e) {
        registry.finish_error(job_id, e.mensagem(), e.motivo());
    } catch (const std::exception &e) {
        registry.finish_error(job_id, e.what());
    } catch (...) {
        registry.finish_error(job_id, "Erro desconhecido");
    }
    // What the job read (uploads, orders, stock) is freed by now and only its results stay:
    // the freed pages go back to the system instead of waiting in this thread's arena.
    platform::devolver_memoria_livre();
}

namespace {

/// The job slots: at most MAX_JOBS_RUNNING threads, each running queued jobs one after another
/// until the queue is empty, when it ends. A job started while every slot is taken waits in
/// the queue, "running" with MSG_AGUARDANDO.
class JobSlots {
  public:
    void start(std::string id, JobRunner runner, JobRegistry &registry) {
        std::lock_guard lock(m_mutex);
        if (m_threads == MAX_JOBS_RUNNING)
            registry.mark_waiting(id);
        m_queue.push_back({std::move(id), std::move(runner), &registry});
        if (m_threads == MAX_JOBS_RUNNING)
            return;
        try {
            std::thread([this] { work(); }).detach();
            ++m_threads;
        } catch (const std::system_error &) {
            // A running slot takes the job later; with none, nothing would.
            if (m_threads > 0)
                return;
            m_queue.pop_back();
            throw;
        }
    }

  private:
    struct Queued {
        std::string id;
        JobRunner runner;
        JobRegistry *registry;
    };

    void work() {
        for (;;) {
            Queued next;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) {
                    --m_threads;
                    return;
                }
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // A job stopped while it waited has already ended "cancelled".
            if (next.registry->begin_run(next.id))
                run_job(next.id, next.runner, *next.registry);
        }
    }

    std::mutex m_mutex;
    std::deque<Queued> m_queue;
    std::size_t m_threads = 0;
};

JobSlots &slots() {
    // Never destroyed: its threads may still run while the process ends.
    static JobSlots &s = *new JobSlots;
    return s;
}

} // namespace

std::string start_job(JobRunner runner, JobRegistry &registry) {
    return start_job(JobInfo{}, std::move(runner), registry);
}

std::string start_job(JobInfo info, JobRunner runner, JobRegistry &registry) {
    std::string id = registry.create(std::move(info));
    try {
        slots().start(id, std::move(runner), registry);
    } catch (const std::exception &e) {
        registry.finish_error(id, e.what());
        throw;
    }
    return id;
}

ClientRecord cliente_por_id(std::int64_t id) {
    auto client = store::client_by_id(id);
    if (!client)
        throw ValidationError("Cliente nao encontrado");
    return *client;
}

ClientRecord cliente_por_nome(std::string_view nome) {
    auto client = store::client_by_name(nome);
    if (!client)
        throw ValidationError("Cliente nao encontrado");
    return *client;
}

} // namespace morvelta::jobs
