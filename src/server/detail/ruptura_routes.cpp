#include "server/detail/ruptura_routes.h"

#include "common/brt.h"
#include "common/dates.h"
#include "common/errors.h"
#include "jobs/job_runner.h"
#include "jobs/ruptura.h"
#include "relatorio_pptx/deck.h"
#include "ruptura_estoque/planilha.h"
#include "server/downloads.h"
#include "server/routes.h"
#include "store/platform_meta.h"

#include <memory>
#include <utility>

namespace morvelta::server {

namespace {

DemoExports &demo_exports() {
    static DemoExports e;
    return e;
}

} // namespace

void set_demo_exports(DemoExports exports) { demo_exports() = std::move(exports); }

} // namespace morvelta::server

namespace morvelta::server::detail {

namespace {

constexpr const char *PPTX_MIME =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

/// The Google link is not part of this build yet, so a Google source is refused with the
/// link's own "not configured" answer.
constexpr const char *GOOGLE_INDISPONIVEL = "Integracao com o Google nao configurada nesta versao.";

/// A file part counts only when it carries a file name.
std::optional<FormFile> arquivo(const Request &req, const char *campo) {
    auto f = req.form_file(campo);
    if (!f || f->filename.empty())
        return std::nullopt;
    return f;
}

bool do_google(const Request &req, const char *campo) { return req.form_value(campo) == "google"; }

/// An optional period day of the form: empty counts as absent; anything else must be a real
/// "YYYY-MM-DD" day.
std::optional<std::string> dia(const Request &req, const char *campo, const char *nome) {
    auto v = req.form_value(campo);
    if (!v || v->empty())
        return std::nullopt;
    if (!is_iso_day(*v))
        throw ValidationError(std::string("Data invalida na ") + nome +
                              ": use uma data real no formato AAAA-MM-DD");
    return v;
}

/// N_Ruptura_Estoque_D.ext, D being the download's day in BRT.
std::string nome_download(const std::string &cliente, const char *ext) {
    return nome_para_arquivo(cliente) + "_Ruptura_Estoque_" + data_para_arquivo(hoje_brt()) + ext;
}

} // namespace

Response start_ruptura(const Request &req) {
    ClientRecord client = jobs::cliente_por_nome(req.form_value("client").value_or(""));
    auto entrada = std::make_shared<jobs::EntradaRuptura>();
    entrada->limite = jobs::limite_do_formulario(req.form_value("limite"));

    const bool gsc_google = do_google(req, "gsc_fonte");
    const bool ga_google = do_google(req, "ga_fonte");
    auto gsc = gsc_google ? std::nullopt : arquivo(req, "gsc");
    auto ga = ga_google ? std::nullopt : arquivo(req, "ga");
    if ((!gsc_google && !gsc) || (!ga_google && !ga))
        throw ValidationError(
            "Envie os arquivos do Search Console e do GA (ou use os dados do Google conectado)");
    if (gsc)
        entrada->gsc = {std::move(gsc->content), std::move(gsc->filename)};
    if (ga)
        entrada->ga = {std::move(ga->content), std::move(ga->filename)};
    if (gsc_google || ga_google)
        throw ValidationError(GOOGLE_INDISPONIVEL);

    // A period counts only when both days are given; a lone day reads no orders.
    auto df = dia(req, "df", "data inicial");
    auto dt = dia(req, "dt", "data final");
    if (df && dt) {
        entrada->df = std::move(df);
        entrada->dt = std::move(dt);
    }
    jobs::JobInfo info{"ruptura", client.nome, entrada->df.value_or(""), entrada->dt.value_or("")};
    return Response::json(
        Json{{"job_id", jobs::start_job(std::move(info), [client, entrada](jobs::JobContext &job) {
                  return jobs::run_ruptura(job, client, *entrada);
              })}});
}

Response download_ruptura(const Request &req) {
    if (auto refusal = recusa_download_android())
        return *refusal;
    auto r = jobs::JOBS.results_of<jobs::RupturaResults>(req.param(0));
    if (!r)
        return download_nao_disponivel();
    return xlsx(ruptura::montar_excel_ruptura(r->client.nome, r->resultado, r->limite,
                                              store::platform_label(r->client.platform)),
                nome_download(r->client.nome, ".xlsx"));
}

Response download_ruptura_pptx(const Request &req) {
    if (auto refusal = recusa_download_android())
        return *refusal;
    auto r = jobs::JOBS.results_of<jobs::RupturaResults>(req.param(0));
    if (!r)
        return download_nao_disponivel();
    return Response::attachment(pptx::gerar_pptx_ruptura(r->client.nome, r->resultado,
                                                         store::platform_label(r->client.platform)),
                                nome_download(r->client.nome, ".pptx"), PPTX_MIME);
}

Response template_search_console(const Request &) {
    return xlsx(ruptura::montar_modelo_search_console(), "Modelo_Search_Console_Morvelta.xlsx");
}

Response template_analytics(const Request &) {
    return xlsx(ruptura::montar_modelo_analytics(), "Modelo_GA_Morvelta.xlsx");
}

Response demo_search_console(const Request &) {
    const std::string &b = demo_exports().search_console_xlsx;
    if (b.empty())
        return Response::error("nao encontrado", 404);
    return xlsx(b, "Demo_Search_Console.xlsx");
}

Response demo_ga(const Request &) {
    const std::string &b = demo_exports().ga_csv;
    if (b.empty())
        return Response::error("nao encontrado", 404);
    return Response::attachment(b, "Demo_GA.csv", "text/csv; charset=utf-8");
}

} // namespace morvelta::server::detail
