#pragma once
// The batch: one order report over many clients in one job. Clients run side by side, each
// on a thread of its own with its own event loop and the single report's own runner, so each
// client's results are exactly what its single report returns. At most LOTE_AO_MESMO_TEMPO
// run at once, and clients whose connectors talk to the same host run one after the other
// (a platform's request limits hold per host). A client's failure ends that client only; a
// stop ends them all.

#include "jobs/job_registry.h"
#include "jobs/job_runner.h"
#include "model/records.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::jobs {

/// Clients of one batch that read at once.
inline constexpr std::size_t LOTE_AO_MESMO_TEMPO = 4;

/// A client whose reads meet nothing but network failures (time-outs, refused connections)
/// for this long, on the program's clock, ends "error" so the batch can end.
inline constexpr std::chrono::minutes LOTE_SEM_RESPOSTA{3};

/// The statuses of a client of a batch: the job statuses, and "waiting" before it starts.
inline constexpr std::string_view STATUS_WAITING = "waiting";

/// The report a batch makes for every client: the kind (the single report's route name) and
/// the single report's own fields.
struct PedidoLote {
    std::string tipo; // "extract", "products-by-user", "monitor" or "compare"
    std::string df, dt;
    bool stock = true;
    std::vector<std::string> skus, eans;
    std::string dfa, dta, dfb, dtb;
    bool ler_tudo = false; // every order detail read from the platform, none from the kept ones
};

/// One client of a batch, as the status route shows it, and its results once done.
struct ClienteLote {
    ClientRecord client;
    std::string status{STATUS_WAITING};
    double progress = 0;
    std::string msg = "Aguardando...";
    std::shared_ptr<const JobResults> results; // the single report's results, when done
};

/// The per-client rows of a running batch: written by the client threads, read by the status
/// route (`clientes`: `id`, `nome`, `status`, `progress`, `msg`). Thread-safe.
class ProgressoLote : public JobLiveKeys {
  public:
    explicit ProgressoLote(const std::vector<ClientRecord> &clients);
    void add_live_keys(Json &out) const override;

    /// A copy of every client's row, in the order asked.
    std::vector<ClienteLote> clientes() const;

    // The batch runner's updates (see run_lote).
    void comecar(std::size_t i);
    void progresso(std::size_t i, const std::optional<std::string> &msg, std::optional<double> pct);
    void terminar(std::size_t i, std::string_view status, std::string msg,
                  std::shared_ptr<const JobResults> results = nullptr);
    /// The clients still waiting end "cancelled".
    void cancelar_espera();
    /// The whole batch's fraction (the mean of the clients') and its message ("3 de 12
    /// clientes concluidos", with the failed ones when there are).
    std::pair<double, std::string> resumo() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<ClienteLote> m_clientes;
};

/// A finished batch: the report asked and every client's row with its results. Passes on no
/// result keys of its own: the rows come with the live keys.
struct LoteResults : JobResults {
    PedidoLote pedido;
    std::vector<ClienteLote> clientes;
    void add_status_keys(Json &out) const override;
};

/// The single report of `pedido.tipo` for one client, on the calling thread with `job`'s loop
/// and callback; its results are what that report's own job stores. Throws InvalidArgumentError
/// for an unknown kind, and whatever the runner throws.
std::shared_ptr<const JobResults> run_relatorio(JobContext &job, const ClientRecord &client,
                                                const PedidoLote &pedido);

/// Runs `pedido` for every client of `progresso` (at most `limite` at once, one at a time per
/// host) and returns the results. A client's failure is its row's "error" with the failure's
/// text; so is a store that stays unreachable for LOTE_SEM_RESPOSTA. Throws OperacaoCancelada when
/// the job was stopped (the waiting clients end "cancelled"), and ValidationError when no client's
/// report was made.
std::shared_ptr<const LoteResults> run_lote(JobContext &job, ProgressoLote &progresso,
                                            const PedidoLote &pedido,
                                            std::size_t limite = LOTE_AO_MESMO_TEMPO);

} // namespace morvelta::jobs
