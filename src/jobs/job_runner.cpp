#include "jobs/job_runner.h"

#include "common/errors.h"
#include "net/time.h"
#include "store/clients.h"

#include <asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace morvelta::jobs {

namespace {

struct JobTime {
    std::mutex mutex;
    std::shared_ptr<net::Clock> clock;
    std::shared_ptr<net::Sleeper> sleeper;
};

JobTime &job_time() {
    static JobTime t;
    return t;
}

/// Gives `loop` the time set by set_job_time, if any.
void install_job_time(asio::io_context &loop) {
    JobTime &t = job_time();
    std::shared_ptr<net::Clock> clock;
    std::shared_ptr<net::Sleeper> sleeper;
    {
        std::lock_guard lock(t.mutex);
        clock = t.clock;
        sleeper = t.sleeper;
    }
    if (clock || sleeper)
        net::install_time(loop, std::move(clock), std::move(sleeper));
}

} // namespace

void set_job_time(std::shared_ptr<net::Clock> clock, std::shared_ptr<net::Sleeper> sleeper) {
    JobTime &t = job_time();
    std::lock_guard lock(t.mutex);
    t.clock = std::move(clock);
    t.sleeper = std::move(sleeper);
}

void run_job(const std::string &job_id, const JobRunner &runner, JobRegistry &registry) {
    try {
        const ProgressCallback cb = _fazer_cb(job_id, registry);
        std::shared_ptr<const JobResults> results;
        {
            asio::io_context loop;
            install_job_time(loop);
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
}

std::string start_job(JobRunner runner, JobRegistry &registry) {
    return start_job(JobInfo{}, std::move(runner), registry);
}

std::string start_job(JobInfo info, JobRunner runner, JobRegistry &registry) {
    std::string id = registry.create(std::move(info));
    try {
        std::thread([id, runner = std::move(runner), &registry] {
            run_job(id, runner, registry);
        }).detach();
    } catch (const std::exception &e) {
        registry.finish_error(id, e.what());
        throw;
    }
    return id;
}

ClientRecord cliente_por_nome(std::string_view nome) {
    auto client = store::client_by_name(nome);
    if (!client)
        throw ValidationError("Cliente nao encontrado");
    return *client;
}

} // namespace morvelta::jobs
