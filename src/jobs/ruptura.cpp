#include "jobs/ruptura.h"

#include "common/progress_bands.h"
#include "common/text.h"
#include "connectors/adapter.h"
#include "jobs/detail/orders_and_details.h"
#include "jobs/stages.h"
#include "model/stock_out_json.h"
#include "ruptura_estoque/analise.h"
#include "ruptura_estoque/leitores.h"

#include <charconv>

namespace morvelta::jobs {

namespace {

/// Gives the memory of an upload back as soon as it has been read.
void liberar(ArquivoEnviado &f) {
    std::string().swap(f.bytes);
    std::string().swap(f.nome);
}

} // namespace

void RupturaResults::add_status_keys(Json &out) const { out["resultado"] = resultado; }

std::int64_t limite_do_formulario(const std::optional<std::string> &limite) {
    constexpr std::int64_t PADRAO = 5;
    if (!limite)
        return PADRAO;
    std::string t = trim(*limite);
    std::string_view v = t;
    // One sign at most: "+5" and "-3" are numbers, "+-3" is not.
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
        if (!v.empty() && v.front() == '-')
            return PADRAO;
    }
    if (v.empty() || v.front() == '+')
        return PADRAO;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size())
        return PADRAO;
    return n;
}

std::shared_ptr<const RupturaResults> run_ruptura(JobContext &job, const ClientRecord &client,
                                                  EntradaRuptura &entrada) {
    job.cb(std::string("Lendo planilha do Search Console..."), bands::RUPTURA_SEARCH_CONSOLE_FILE);
    SearchConsoleData busca = ruptura::ler_planilha_busca(entrada.gsc.bytes, entrada.gsc.nome);
    liberar(entrada.gsc);
    job.cb(std::string("Lendo planilha do GA..."), bands::RUPTURA_ANALYTICS_FILE);
    AnalyticsData analytics = ruptura::ler_arquivo_analytics(entrada.ga.bytes, entrada.ga.nome);
    liberar(entrada.ga);

    auto conn = connectors::get_connector(client);
    detail::OrdersAndDetails lidos;
    const bool com_pedidos = entrada.df && entrada.dt;
    if (com_pedidos)
        lidos =
            detail::read_orders_and_details(job, *conn, *entrada.df, *entrada.dt, job.cb, job.cb);
    auto estoque = connectors::stock_to_legacy(run_stage(job.loop, conn->fetch_stock(job.cb)));
    job.cb(std::string("Cruzando estoque com a procura..."), bands::RUPTURA_ANALYSIS);

    ruptura::PedidosDoPeriodo periodo;
    if (com_pedidos) {
        periodo.pedidos = &lidos.orders;
        periodo.detalhes = &lidos.details;
        periodo.df = entrada.df;
        periodo.dt = entrada.dt;
    }
    auto r = std::make_shared<RupturaResults>();
    r->resultado = ruptura::analisar_ruptura(estoque, busca, analytics, entrada.limite, periodo,
                                             client.avisa_me);
    r->client = client;
    r->limite = entrada.limite;
    return r;
}

} // namespace morvelta::jobs
