#include "jobs/job_runner.h"

#include "common/errors.h"
#include "store/clients.h"

#include <asio/io_context.hpp>

#include <exception>
#include <thread>

namespace morvelta::jobs {

void run_job(const std::string& job_id, const JobRunner& runner, JobRegistry& registry) {
    try {
        const ProgressCallback cb = _fazer_cb(job_id, registry);
        std::shared_ptr<const JobResults> results;
        {
            asio::io_context loop;
            JobContext job{job_id, loop, cb};
            results = runner(job);
        } // the loop closes here, before the final call
        cb(std::string("Concluido!"), 1.0);
        registry.finish_done(job_id, std::move(results));
    } catch (const OperacaoCancelada&) {
        registry.finish_cancelled(job_id);
    } catch (const ExpectedError& e) {
        registry.finish_error(job_id, e.mensagem(), e.motivo());
    } catch (const std::exception& e) {
        registry.finish_error(job_id, e.what());
    } catch (...) {
        registry.finish_error(job_id, "Erro desconhecido");
    }
}

std::string start_job(JobRunner runner, JobRegistry& registry) {
    std::string id = registry.create();
    try {
        std::thread([id, runner = std::move(runner), &registry] {
            run_job(id, runner, registry);
        }).detach();
    } catch (const std::exception& e) {
        registry.finish_error(id, e.what());
        throw;
    }
    return id;
}

ClientRecord cliente_por_nome(std::string_view nome) {
    auto client = store::client_by_name(nome);
    if (!client) throw ValidationError("Cliente nao encontrado");
    return *client;
}

} // namespace morvelta::jobs
