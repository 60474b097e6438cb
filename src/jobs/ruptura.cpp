/*
 * Builds the stock-out report by crossing a store's stock with search and traffic data. Each of
 * the two data sources comes either from Google or from an uploaded file, chosen on its own; then
 * the orders, if a full period was given, and the stock are read through the client's connector.
 * The analysis runs on these, and completar adds what depends on its result and on the stored
 * stock history. A run uses up the uploads in its input, so the same input cannot serve a second
 * run. The form helpers supply the limit and the Google period, with defaults for missing values.
 */
#include "jobs/ruptura.h"

#include "agendamento/historico.h"
#include "common/brt.h"
#include "common/dates.h"
#include "common/progress_bands.h"
#include "common/text.h"
#include "connectors/adapter.h"
#include "google_integration/consultas.h"
#include "google_integration/errors.h"
#include "jobs/detail/orders_and_details.h"
#include "jobs/stages.h"
#include "model/stock_out_json.h"
#include "ruptura/analise.h"
#include "ruptura/leitores.h"
#include "ruptura/vendas_perdidas.h"

#include <charconv>
#include <cstdio>

namespace morvelta::jobs {

namespace {

/// Gives the memory of an upload back as soon as it has been read.
void liberar(ArquivoEnviado &f) {
    // Swapping with a temporary hands it the buffer, which is freed at the end of the statement;
    // clear() could keep the capacity allocated.
    std::string().swap(f.bytes);
    std::string().swap(f.nome);
}

/// The lost sales from the client's stock history, the restock list and where the numbers came
/// from. The history is read here, by the job: the analysis reads no stored data.
void completar(StockOutResult &resultado, const ClientRecord &client, const EntradaRuptura &entrada,
               const std::vector<LegacyStockItem> &estoque, const AnalyticsData &analytics,
               std::chrono::system_clock::time_point estoque_lido_em) {
    ruptura::ComplementoRuptura c;
    // Only addresses are stored for the stock, the traffic data and the history, so all three must
    // live until completar_ruptura returns.
    c.estoque = &estoque;
    c.analytics = &analytics;
    c.limite = entrada.limite;
    c.estoque_lido_em = estoque_lido_em;
    const PedidoGoogle *g = entrada.google ? &*entrada.google : nullptr;
    // One flag per source, since a report may take searches from Google and traffic from a file,
    // or the reverse.
    c.busca_google = g && g->gsc_site;
    c.ga_google = g && g->ga4_property;
    if (g)
        c.periodo_google = std::pair(g->df, g->dt);
    c.pedidos_df = entrada.df;
    c.pedidos_dt = entrada.dt;
    std::vector<HistoricoEstoqueLinha> historico;
    std::string falha;
    try {
        if (agendamento::tem_historico(client.id)) {
            if (const auto t = ruptura::periodo_trafego(resultado, c.periodo_google))
                historico = agendamento::historico_do_periodo(client.id, t->first, t->second);
            // Set only after the reading went through. A client with history but no traffic period
            // gets an empty list here, which differs from having no history at all.
            c.historico = &historico;
        }
    } catch (const std::exception &e) {
        // The report stands without the history; the estimate says why it is missing.
        falha = e.what();
        c.historico = nullptr;
    }
    ruptura::completar_ruptura(resultado, c);
    // Written after completar_ruptura, so this text replaces any notice that call may have left.
    if (!falha.empty())
        resultado.vendas_perdidas.aviso =
            "Vendas perdidas nao estimadas: o historico de estoque deste cliente nao pode ser "
            "lido (" +
            falha + ").";
}

} // namespace

void RupturaResults::add_status_keys(Json &out) const { out["resultado"] = resultado; }

// Turns the form's text into a whole number and falls back to 5 for anything else: missing, blank,
// "12abc" or a number too large for 64 bits. " +7 " gives 7. Zero and negative numbers are
// returned as sent.
std::int64_t limite_do_formulario(const std::optional<std::string> &limite) {
    constexpr std::int64_t PADRAO = 5;
    if (!limite)
        return PADRAO;
    std::string t = trim(*limite);
    std::string_view v = t;
    // One sign at most: "+5" and "-3" are numbers, "+-3" is not.
    if (!v.empty() && v.front() == '+') {
        // from_chars does not accept a leading plus, so it is taken off first. A second sign is
        // then refused by hand, because "+-3" would otherwise read as -3.
        v.remove_prefix(1);
        if (!v.empty() && v.front() == '-')
            return PADRAO;
    }
    if (v.empty() || v.front() == '+')
        return PADRAO;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Parsing stops at the first character that is not a digit, so the end must be checked as well
    // as the error code.
    if (ec != std::errc() || end != v.data() + v.size())
        return PADRAO;
    return n;
}

std::pair<std::string, std::string> periodo_google(const std::optional<std::string> &df,
                                                   const std::optional<std::string> &dt,
                                                   std::chrono::system_clock::time_point agora) {
    // The dates count only as a pair: with just one of them given, both are replaced by the
    // default period.
    if (df && dt)
        return {*df, *dt};
    const auto hoje = parse_iso_day(hoje_brt(agora));
    const std::chrono::sys_days ontem = std::chrono::sys_days(*hoje) - std::chrono::days(1);
    auto iso = [](std::chrono::sys_days d) {
        const std::chrono::year_month_day ymd{d};
        char out[16];
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        return std::string(out);
    };
    // Thirty days with both ends included, ending yesterday: when today is the 31st, the period
    // runs from the 1st to the 30th.
    return {iso(ontem - std::chrono::days(29)), iso(ontem)};
}

std::shared_ptr<const RupturaResults> run_ruptura(JobContext &job, const ClientRecord &client,
                                                  EntradaRuptura &entrada) {
    namespace gi = google_integration;
    const PedidoGoogle *g = entrada.google ? &*entrada.google : nullptr;
    SearchConsoleData busca;
    AnalyticsData analytics;
    try {
        if (g && g->gsc_site) {
            job.cb(std::string("Buscando dados do Search Console no Google..."),
                   bands::RUPTURA_SEARCH_CONSOLE_FILE);
            busca = run_stage(job.loop,
                              gi::buscar_gsc(g->conta_id, *g->gsc_site, g->df, g->dt, job.cb));
        } else {
            job.cb(std::string("Lendo planilha do Search Console..."),
                   bands::RUPTURA_SEARCH_CONSOLE_FILE);
            // A search sheet that was already parsed is moved out instead of being read again, and
            // the uploaded bytes are released either way.
            if (entrada.busca_lida) {
                busca = std::move(*entrada.busca_lida);
                entrada.busca_lida.reset();
            } else {
                busca = ruptura::ler_planilha_busca(entrada.gsc.bytes, entrada.gsc.nome);
            }
            liberar(entrada.gsc);
        }
        if (g && g->ga4_property) {
            job.cb(std::string("Buscando dados do Google Analytics..."),
                   bands::RUPTURA_ANALYTICS_FILE);
            analytics = run_stage(
                job.loop, gi::buscar_ga4(g->conta_id, *g->ga4_property, g->df, g->dt, job.cb));
        } else {
            job.cb(std::string("Lendo planilha do GA..."), bands::RUPTURA_ANALYTICS_FILE);
            analytics = ruptura::ler_arquivo_analytics(entrada.ga.bytes, entrada.ga.nome);
            liberar(entrada.ga);
        }
    } catch (const gi::GoogleError &e) {
        // The page tells a Google failure from the others by this prefix.
        throw ExpectedError("google_" + e.motivo(), e.mensagem());
    }

    auto conn = connectors::get_connector(client);
    detail::OrdersAndDetails lidos;
    // Both dates are needed; with one missing no orders are read and the analysis gets a period
    // without orders.
    const bool com_pedidos = entrada.df && entrada.dt;
    if (com_pedidos)
        lidos = detail::read_orders_and_details(job, *conn, nullptr, *entrada.df, *entrada.dt,
                                                job.cb, job.cb);
    auto estoque = connectors::stock_to_legacy(run_stage(job.loop, conn->fetch_stock(job.cb)));
    // Taken right after the stock read and before the analysis, so it marks the age of the stock
    // figures and not the end of the job.
    const auto estoque_lido_em = wall_now();
    job.cb(std::string("Cruzando estoque com a procura..."), bands::RUPTURA_ANALYSIS);

    ruptura::PedidosDoPeriodo periodo;
    if (com_pedidos) {
        // Points into lidos, which stays alive until the function returns.
        periodo.pedidos = &lidos.orders;
        periodo.detalhes = &lidos.details;
        periodo.df = entrada.df;
        periodo.dt = entrada.dt;
    }
    auto r = std::make_shared<RupturaResults>();
    r->resultado = ruptura::analisar_ruptura(estoque, busca, analytics, entrada.limite, periodo,
                                             client.avisa_me);
    // Needs the finished analysis, since the traffic period for the history is worked out from its
    // result.
    completar(r->resultado, client, entrada, estoque, analytics, estoque_lido_em);
    r->client = client;
    r->limite = entrada.limite;
    return r;
}

} // namespace morvelta::jobs
