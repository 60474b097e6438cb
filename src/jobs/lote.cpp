#include "jobs/lote.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "connectors/endereco.h"
#include "jobs/order_reports.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace morvelta::jobs {

// ---- Per-client rows ----------------------------------------------------------------------

ProgressoLote::ProgressoLote(const std::vector<ClientRecord> &clients) {
    m_clientes.reserve(clients.size());
    for (const ClientRecord &c : clients)
        m_clientes.push_back(ClienteLote{c});
}

void ProgressoLote::add_live_keys(Json &out) const {
    Json rows = Json::array();
    std::lock_guard lock(m_mutex);
    for (const ClienteLote &c : m_clientes)
        rows.push_back(Json{{"id", c.client.id},
                            {"nome", c.client.nome},
                            {"status", c.status},
                            {"progress", c.progress},
                            {"msg", c.msg}});
    out["clientes"] = std::move(rows);
}

std::vector<ClienteLote> ProgressoLote::clientes() const {
    std::lock_guard lock(m_mutex);
    return m_clientes;
}

void ProgressoLote::comecar(std::size_t i) {
    std::lock_guard lock(m_mutex);
    m_clientes[i].status = STATUS_RUNNING;
    m_clientes[i].msg = "Iniciando...";
}

void ProgressoLote::progresso(std::size_t i, const std::optional<std::string> &msg,
                              std::optional<double> pct) {
    std::lock_guard lock(m_mutex);
    if (msg)
        m_clientes[i].msg = *msg;
    if (pct)
        m_clientes[i].progress = round_decimal(*pct, 2);
}

void ProgressoLote::terminar(std::size_t i, std::string_view status, std::string msg,
                             std::shared_ptr<const JobResults> results) {
    std::lock_guard lock(m_mutex);
    ClienteLote &c = m_clientes[i];
    c.status = status;
    c.msg = std::move(msg);
    c.progress = status == STATUS_DONE ? 1.0 : 0.0;
    c.results = std::move(results);
}

void ProgressoLote::cancelar_espera() {
    std::lock_guard lock(m_mutex);
    for (ClienteLote &c : m_clientes)
        if (c.status == STATUS_WAITING) {
            c.status = STATUS_CANCELLED;
            c.msg = "Cancelado pelo usuario";
        }
}

std::pair<double, std::string> ProgressoLote::resumo() const {
    std::lock_guard lock(m_mutex);
    double soma = 0;
    std::size_t feitos = 0, erros = 0;
    for (const ClienteLote &c : m_clientes) {
        if (c.status == STATUS_DONE)
            ++feitos;
        if (c.status == STATUS_ERROR)
            ++erros;
        // a failed client's work is over: it counts as whole for the bar
        soma += c.status == STATUS_ERROR ? 1.0 : c.progress;
    }
    const double n = m_clientes.empty() ? 1.0 : static_cast<double>(m_clientes.size());
    std::string msg = std::to_string(feitos) + " de " + std::to_string(m_clientes.size()) +
                      " clientes concluidos";
    if (erros > 0)
        msg += ", " + std::to_string(erros) + " com erro";
    return {std::min(0.99, soma / n), msg};
}

void LoteResults::add_status_keys(Json &) const {}

// ---- Running ------------------------------------------------------------------------------

std::shared_ptr<const JobResults> run_relatorio(JobContext &job, const ClientRecord &client,
                                                const PedidoLote &p) {
    if (p.tipo == "extract")
        return run_extraction(job, client, p.df, p.dt, p.stock, p.ler_tudo);
    if (p.tipo == "products-by-user")
        return run_products_by_user(job, client, p.df, p.dt, p.ler_tudo);
    if (p.tipo == "monitor")
        return run_monitor_product(job, client, p.df, p.dt, p.skus, p.eans, p.ler_tudo);
    if (p.tipo == "compare")
        return run_comparison(job, client, p.dfa, p.dta, p.dfb, p.dtb, p.ler_tudo);
    throw InvalidArgumentError("Tipo de relatorio desconhecido: " + p.tipo);
}

namespace {

/// Hands the clients to the worker threads: the next waiting client whose host no running
/// client holds, until none is left or the batch stops.
class Fila {
  public:
    explicit Fila(std::vector<std::string> hosts)
        : m_hosts(std::move(hosts)), m_tomado(m_hosts.size(), false) {}

    /// The next client to run, or nothing when the batch is over for this worker.
    std::optional<std::size_t> proximo() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_parar)
                return std::nullopt;
            bool resta = false;
            for (std::size_t i = 0; i < m_hosts.size(); ++i) {
                if (m_tomado[i])
                    continue;
                resta = true;
                if (m_ocupados.count(m_hosts[i]))
                    continue;
                m_tomado[i] = true;
                m_ocupados.insert(m_hosts[i]);
                return i;
            }
            if (!resta)
                return std::nullopt;
            m_cv.wait(lock); // every waiting client's host is busy
        }
    }

    void liberar(std::size_t i) {
        {
            std::lock_guard lock(m_mutex);
            m_ocupados.erase(m_hosts[i]);
        }
        m_cv.notify_all();
    }

    void parar() {
        {
            std::lock_guard lock(m_mutex);
            m_parar = true;
        }
        m_cv.notify_all();
    }

    bool parado() const {
        std::lock_guard lock(m_mutex);
        return m_parar;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_hosts;
    std::vector<bool> m_tomado;
    std::multiset<std::string> m_ocupados;
    bool m_parar = false;
};

/// Watches one client's progress calls for a store that does not answer: network failures
/// are retried without limit (a single report waits for the user to stop it), but in a batch
/// one unreachable store would hold its place, and the batch, forever.
class SemResposta {
  public:
    /// The reason to give the client up, when its reads have met only network failures for
    /// LOTE_SEM_RESPOSTA on the program's clock; nothing otherwise.
    std::optional<std::string> ver(const std::optional<std::string> &msg,
                                   std::optional<double> pct) {
        const auto agora = program_clock()->now();
        if (pct)
            m_desde.reset(); // the reads moved on
        if (msg) {
            if (msg->find(MSG_REDE) != std::string::npos) {
                if (!m_desde)
                    m_desde = agora;
                m_ultima = *msg;
            } else if (!pct) {
                m_desde.reset();
            }
        }
        if (m_desde && agora - *m_desde >= LOTE_SEM_RESPOSTA)
            return "Sem resposta da loja ha " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::minutes>(LOTE_SEM_RESPOSTA)
                           .count()) +
                   " minutos; o lote seguiu sem ela (" + m_ultima + ")";
        return std::nullopt;
    }

  private:
    // how the retry loop announces a time-out or a network failure
    static constexpr std::string_view MSG_REDE = "Timeout/erro de rede";
    std::optional<std::chrono::steady_clock::time_point> m_desde;
    std::string m_ultima;
};

} // namespace

std::shared_ptr<const LoteResults> run_lote(JobContext &job, ProgressoLote &progresso,
                                            const PedidoLote &pedido, std::size_t limite) {
    const std::vector<ClienteLote> inicial = progresso.clientes();
    std::vector<std::string> hosts;
    for (const ClienteLote &c : inicial)
        hosts.push_back(connectors::host_da_loja(c.client));
    Fila fila(std::move(hosts));

    auto um_cliente = [&](std::size_t i) {
        const ClientRecord &client = inicial[i].client;
        SemResposta vigia;
        std::string desistiu; // why the batch gave this client up, if it did
        // The client's callback: the batch's stop check, the watch on an unreachable store,
        // its own row, then the batch's bar.
        const ProgressCallback cb = [&, i](std::optional<std::string> msg,
                                           std::optional<double> pct) {
            job.cb(std::nullopt, std::nullopt);
            if (auto motivo = vigia.ver(msg, pct)) {
                desistiu = std::move(*motivo);
                // the stop signal is the one failure no reader catches: it ends this client's
                // read at once, and the catch below tells it from the user's stop
                throw OperacaoCancelada();
            }
            if (!msg && !pct)
                return;
            progresso.progresso(i, msg, pct);
            auto [fracao, resumo] = progresso.resumo();
            job.cb(std::move(resumo), fracao);
        };
        try {
            cb(std::nullopt, std::nullopt);
            progresso.comecar(i);
            std::shared_ptr<const JobResults> results;
            {
                asio::io_context loop;
                install_job_sleeper(loop);
                JobContext ctx{job.job_id, loop, cb};
                results = run_relatorio(ctx, client, pedido);
            }
            progresso.terminar(i, STATUS_DONE, "Concluido!", std::move(results));
        } catch (const OperacaoCancelada &) {
            if (!desistiu.empty()) {
                progresso.terminar(i, STATUS_ERROR, desistiu);
            } else {
                progresso.terminar(i, STATUS_CANCELLED, "Cancelado pelo usuario");
                fila.parar();
            }
        } catch (const ExpectedError &e) {
            progresso.terminar(i, STATUS_ERROR, e.mensagem());
        } catch (const std::exception &e) {
            progresso.terminar(i, STATUS_ERROR, e.what());
        } catch (...) {
            progresso.terminar(i, STATUS_ERROR, "Erro desconhecido");
        }
        try {
            auto [fracao, resumo] = progresso.resumo();
            job.cb(std::move(resumo), fracao);
        } catch (const OperacaoCancelada &) {
            fila.parar();
        }
    };
    auto worker = [&] {
        while (auto i = fila.proximo()) {
            um_cliente(*i);
            fila.liberar(*i);
        }
    };

    const std::size_t n = std::min(std::max<std::size_t>(limite, 1), inicial.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < n; ++k) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error &) {
            break; // the threads already started take the other clients
        }
    }
    if (threads.empty())
        worker();
    for (std::thread &t : threads)
        t.join();

    if (fila.parado()) {
        progresso.cancelar_espera();
        throw OperacaoCancelada();
    }
    job.cb(std::nullopt, std::nullopt); // a stop that came after the last client's last call

    auto r = std::make_shared<LoteResults>();
    r->pedido = pedido;
    r->clientes = progresso.clientes();
    const bool algum = std::any_of(r->clientes.begin(), r->clientes.end(),
                                   [](const ClienteLote &c) { return c.status == STATUS_DONE; });
    if (!algum)
        throw ValidationError("Nenhum cliente do lote foi concluido: veja o erro de cada um");
    return r;
}

} // namespace morvelta::jobs
