#include "server/detail/ruptura_routes.h"

#include "common/brt.h"
#include "common/dates.h"
#include "common/errors.h"
#include "google_integration/contas.h"
#include "jobs/job_runner.h"
#include "jobs/ruptura.h"
#include "pptx/deck.h"
#include "ruptura/leitores.h"
#include "ruptura/planilha.h"
#include "server/downloads.h"
#include "server/routes.h"
#include "store/platform_meta.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <tuple>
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
    if (!is_period_day(*v))
        throw ValidationError(std::string("Data invalida na ") + nome +
                              ": use uma data real no formato AAAA-MM-DD");
    return v;
}

/// The form's client: `client_id` when sent (names are not unique), else the one named
/// `client`.
ClientRecord cliente_do_formulario(const Request &req) {
    if (auto id = req.form_value("client_id"); id && !id->empty()) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), n);
        if (ec != std::errc() || end != id->data() + id->size())
            throw ValidationError("Cliente nao encontrado");
        return jobs::cliente_por_id(n);
    }
    return jobs::cliente_por_nome(req.form_value("client").value_or(""));
}

/// The checks of a Google source, in order, and the request the runner gets.
jobs::PedidoGoogle pedido_google(const ClientRecord &client, bool gsc_google, bool ga_google,
                                 const jobs::EntradaRuptura &entrada) {
    namespace gi = google_integration;
    auto d = gi::disponivel();
    if (!d.ok)
        throw ValidationError(d.mensagem);
    auto v = gi::get_vinculo(client.id);
    if (!v)
        throw ValidationError("Este cliente nao tem conta Google vinculada (tela Clientes)");
    if (v->status != "ok")
        throw ValidationError(
            "A conexao com o Google deste cliente expirou. Reconecte na tela Clientes.");
    if (gsc_google && v->gsc_site_url.empty())
        throw ValidationError("Este cliente nao tem site do Search Console vinculado");
    if (ga_google && v->ga4_property_id.empty())
        throw ValidationError("Este cliente nao tem propriedade do GA4 vinculada");
    jobs::PedidoGoogle g;
    g.conta_id = v->conta_id;
    if (gsc_google)
        g.gsc_site = v->gsc_site_url;
    if (ga_google)
        g.ga4_property = v->ga4_property_id;
    std::tie(g.df, g.dt) = jobs::periodo_google(entrada.df, entrada.dt);
    return g;
}

/// N_Ruptura_Estoque_D.ext, D being the download's day in BRT.
std::string nome_download(const std::string &cliente, const char *ext) {
    return nome_para_arquivo(cliente) + "_Ruptura_Estoque_" + data_para_arquivo(hoje_brt()) + ext;
}

} // namespace

Response start_ruptura(const Request &req) {
    ClientRecord client = cliente_do_formulario(req);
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

    // A period counts only when both days are given; a lone day reads no orders.
    auto df = dia(req, "df", "data inicial");
    auto dt = dia(req, "dt", "data final");
    if (df && dt) {
        if (*df > *dt) // "YYYY-MM-DD" days: text order is day order
            throw ValidationError("A data inicial deve ser anterior ou igual a data final");
        entrada->df = std::move(df);
        entrada->dt = std::move(dt);
    }
    if (gsc_google || ga_google)
        entrada->google = pedido_google(client, gsc_google, ga_google, *entrada);
    // A Search Console file without a page row is not the report the analysis needs (a queries
    // or devices export, a deck, one of our own workbooks): it is refused now, in words, before
    // the store is read, rather than giving an analysis of zeros.
    if (gsc) {
        entrada->busca_lida =
            ruptura::ler_planilha_busca_com_paginas(entrada->gsc.bytes, entrada->gsc.nome);
        std::string().swap(entrada->gsc.bytes);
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

Response demo_search_console(const Request &req) {
    const bool en = req.param(0) == "-en";
    const std::string &b =
        en ? demo_exports().search_console_en_xlsx : demo_exports().search_console_xlsx;
    if (b.empty())
        return Response::error("nao encontrado", 404);
    return xlsx(b, en ? "Demo_Search_Console_en.xlsx" : "Demo_Search_Console.xlsx");
}

Response demo_ga(const Request &req) {
    const bool en = req.param(0) == "-en";
    const std::string &b = en ? demo_exports().ga_en_csv : demo_exports().ga_csv;
    if (b.empty())
        return Response::error("nao encontrado", 404);
    return Response::attachment(b, en ? "Demo_GA_en.csv" : "Demo_GA.csv",
                                "text/csv; charset=utf-8");
}

} // namespace morvelta::server::detail
