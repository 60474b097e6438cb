#pragma once
// The stock-out job: reads the two search-demand sources (exported files or the client's linked
// Google account), the store's
// orders of a period when one is given and its whole stock, and runs the stock-out analysis.
// The uploads live only in memory and are released once read; the job keeps the result.

#include "common/clock.h"
#include "jobs/job_registry.h"
#include "jobs/job_runner.h"
#include "model/records.h"
#include "model/stock_out.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace morvelta::jobs {

/// POST /api/ruptura. Passes on `resultado`.
struct RupturaResults : JobResults {
    ClientRecord client;
    std::int64_t limite = 5;
    StockOutResult resultado;
    void add_status_keys(Json &out) const override;
};

/// One uploaded export: its bytes and the file name that tells its format.
struct ArquivoEnviado {
    std::string bytes;
    std::string nome;
};

/// The Google side of a stock-out job: the linked account, the site when Search Console comes
/// from Google, the property when analytics does, and the period queried.
struct PedidoGoogle {
    std::int64_t conta_id = 0;
    std::optional<std::string> gsc_site;
    std::optional<std::string> ga4_property;
    std::string df, dt;
};

/// The period queried from Google: the orders period when both days are given, else the 30
/// days that end yesterday in BRT (`agora` is the start of the job).
std::pair<std::string, std::string>
periodo_google(const std::optional<std::string> &df, const std::optional<std::string> &dt,
               std::chrono::system_clock::time_point agora = morvelta::wall_now());

/// What the start route hands the runner. The runner empties the files once it has read them.
struct EntradaRuptura {
    std::int64_t limite = 5;
    ArquivoEnviado gsc; // the Search Console export
    /// The Search Console export already read by the start route (which refuses a file without
    /// pages); the runner then reads `gsc` no more.
    std::optional<SearchConsoleData> busca_lida;
    ArquivoEnviado ga;                  // the Analytics export
    std::optional<std::string> df, dt;  // the orders period, both or neither
    std::optional<PedidoGoogle> google; // when at least one source comes from Google
};

/// The stock-out runner: the readers or the Google queries (0.01, 0.02), the orders and details of
/// the period when both days are given, the whole stock, then the analysis (0.97). A reader's
/// failure or a counted item without quantity ends the job "error" with its text; a Google failure
/// ends it "error" with its message and `motivo` "google_" + its reason.
std::shared_ptr<const RupturaResults> run_ruptura(JobContext &job, const ClientRecord &client,
                                                  EntradaRuptura &entrada);

/// The threshold of the start form: `limite` read as a whole number (surrounding blanks and a
/// sign allowed); absent or any other text gives 5.
std::int64_t limite_do_formulario(const std::optional<std::string> &limite);

} // namespace morvelta::jobs
