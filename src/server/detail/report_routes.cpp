#include "server/detail/report_routes.h"

#include "common/dates.h"
#include "common/errors.h"
#include "jobs/job_runner.h"
#include "jobs/lote.h"
#include "jobs/order_reports.h"
#include "reports/order_reports.h"
#include "server/downloads.h"
#include "store/platform_meta.h"

#include <string_view>
#include <vector>

namespace morvelta::server::detail {

namespace {

struct DateField {
    const char *key;
    const char *nome; // how the message names it
};

constexpr DateField DF{"df", "data inicial"};
constexpr DateField DT{"dt", "data final"};
constexpr DateField DFA{"dfa", "data inicial do periodo A"};
constexpr DateField DTA{"dta", "data final do periodo A"};
constexpr DateField DFB{"dfb", "data inicial do periodo B"};
constexpr DateField DTB{"dtb", "data final do periodo B"};

/// The client of the body (the first check of every start route): `client_id` when present,
/// since names are not unique, else the one named `client`.
ClientRecord cliente(const Json &d) {
    if (auto id = d.find("client_id"); id != d.end() && !id->is_null()) {
        if (!id->is_number_integer())
            throw ValidationError("Cliente nao encontrado");
        return jobs::cliente_por_id(id->get<std::int64_t>());
    }
    auto it = d.find("client");
    return jobs::cliente_por_nome(it != d.end() && it->is_string() ? it->get<std::string>() : "");
}

/// A period whose first day comes after its last reads nothing: refused before any job.
void periodo_em_ordem(const std::string &df, const std::string &dt, const char *qual = "") {
    if (df > dt) // both are "YYYY-MM-DD", so text order is day order
        throw ValidationError(std::string("A data inicial") + qual +
                              " deve ser anterior ou igual a data final");
}

/// A period day of the body: present, and a real day written "YYYY-MM-DD".
std::string data(const Json &d, const DateField &f) {
    auto it = d.find(f.key);
    if (it == d.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        throw ValidationError(std::string("Informe a ") + f.nome + " (AAAA-MM-DD)");
    if (!it->is_string() || !is_period_day(it->get<std::string>()))
        throw ValidationError(std::string("Data invalida na ") + f.nome +
                              ": use uma data real no formato AAAA-MM-DD");
    return it->get<std::string>();
}

/// A list of texts of the body; absent or null means empty.
std::vector<std::string> lista(const Json &d, const char *key, const char *nome) {
    std::vector<std::string> out;
    auto it = d.find(key);
    if (it == d.end() || it->is_null())
        return out;
    const std::string erro = std::string("A lista de ") + nome + " deve ser uma lista de textos";
    if (!it->is_array())
        throw ValidationError(erro);
    for (const auto &v : *it) {
        if (v.is_string())
            out.push_back(v.get<std::string>());
        else if (v.is_number_integer())
            out.push_back(v.dump()); // a code typed as a number
        else
            throw ValidationError(erro);
    }
    return out;
}

/// The body's `ler_tudo`: every detail read from the platform for this run, none from the
/// client's kept details. Absent or null means false.
bool ler_tudo(const Json &d) {
    auto it = d.find("ler_tudo");
    if (it == d.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw ValidationError("O campo ler_tudo deve ser true ou false");
    return it->get<bool>();
}

Response job_started(const std::string &id) { return Response::json(Json{{"job_id", id}}); }

/// The stored results of a done job of kind `R`; nothing for an unknown, unfinished or other
/// job.
template <class R> std::shared_ptr<const R> resultados(const Request &req) {
    return jobs::JOBS.results_of<R>(req.param(0));
}

} // namespace

jobs::PedidoLote campos_relatorio(const std::string &tipo, const Json &d) {
    jobs::PedidoLote p;
    p.tipo = tipo;
    if (tipo == "extract" || tipo == "products-by-user") {
        p.df = data(d, DF);
        p.dt = data(d, DT);
        periodo_em_ordem(p.df, p.dt);
        if (tipo == "extract")
            if (auto it = d.find("stock"); it != d.end() && !it->is_null()) { // absent: true
                if (!it->is_boolean())
                    throw ValidationError("O campo stock deve ser true ou false");
                p.stock = it->get<bool>();
            }
    } else if (tipo == "monitor") {
        p.skus = lista(d, "skus", "SKUs");
        p.eans = lista(d, "eans", "EANs");
        if (p.skus.empty() && p.eans.empty())
            throw ValidationError("Informe ao menos um SKU ou EAN");
        // The lists are checked first, the period only after them.
        p.df = data(d, DF);
        p.dt = data(d, DT);
        periodo_em_ordem(p.df, p.dt);
    } else if (tipo == "compare") {
        p.dfa = data(d, DFA);
        p.dta = data(d, DTA);
        p.dfb = data(d, DFB);
        p.dtb = data(d, DTB);
        periodo_em_ordem(p.dfa, p.dta, " do periodo A");
        periodo_em_ordem(p.dfb, p.dtb, " do periodo B");
    } else {
        throw ValidationError(
            "Tipo de relatorio invalido: use extract, products-by-user, monitor ou compare");
    }
    p.ler_tudo = ler_tudo(d);
    return p;
}

std::optional<Planilha> planilha_do_relatorio(const jobs::JobResults &results) {
    if (const auto *r = dynamic_cast<const jobs::ExtractionResults *>(&results)) {
        const std::string label = store::platform_label(r->client.platform);
        return Planilha{reports::build_excel(r->client.nome, r->orders, r->details, r->stock, r->df,
                                             r->dt, label),
                        nome_para_arquivo(r->client.nome) + "_" + label + "_" +
                            data_para_arquivo(r->df) + "_a_" + data_para_arquivo(r->dt) + ".xlsx"};
    }
    if (const auto *r = dynamic_cast<const jobs::ProductsByUserResults *>(&results))
        return Planilha{reports::build_products_by_user_excel(r->client.nome, r->orders, r->details,
                                                              r->df, r->dt),
                        nome_para_arquivo(r->client.nome) + "_Produtos_Usuario_" +
                            data_para_arquivo(r->df) + "_a_" + data_para_arquivo(r->dt) + ".xlsx"};
    if (const auto *r = dynamic_cast<const jobs::MonitorProductResults *>(&results))
        return Planilha{reports::build_monitor_product_excel(r->client.nome, r->orders, r->details,
                                                             r->skus, r->eans, r->df, r->dt),
                        nome_para_arquivo(r->client.nome) + "_Monitor_" +
                            produto_para_arquivo(r->skus, r->eans) + "_" +
                            data_para_arquivo(r->df) + "_a_" + data_para_arquivo(r->dt) + ".xlsx"};
    if (const auto *r = dynamic_cast<const jobs::ComparisonResults *>(&results))
        return Planilha{reports::build_comparison_excel(r->client.nome, r->a, r->b,
                                                        rotulo_periodo(r->dfa, r->dta),
                                                        rotulo_periodo(r->dfb, r->dtb)),
                        nome_para_arquivo(r->client.nome) + "_Comparativo.xlsx"};
    return std::nullopt;
}

namespace {

/// The workbook of the done job of kind `R` named in the path, as an attachment.
template <class R> Response baixar(const Request &req) {
    if (auto refusal = recusa_download_android())
        return *refusal;
    auto r = resultados<R>(req);
    if (!r)
        return download_nao_disponivel();
    Planilha p = *planilha_do_relatorio(*r);
    return xlsx(std::move(p.bytes), p.nome);
}

} // namespace

Response start_extract(const Request &req) {
    const Json &d = req.json();
    ClientRecord client = cliente(d);
    const jobs::PedidoLote p = campos_relatorio("extract", d);
    return job_started(
        jobs::start_job({"extract", client.nome, p.df, p.dt}, [client, p](jobs::JobContext &job) {
            return jobs::run_extraction(job, client, p.df, p.dt, p.stock, p.ler_tudo);
        }));
}

Response start_products_by_user(const Request &req) {
    const Json &d = req.json();
    ClientRecord client = cliente(d);
    const jobs::PedidoLote p = campos_relatorio("products-by-user", d);
    return job_started(
        jobs::start_job({"products", client.nome, p.df, p.dt}, [client, p](jobs::JobContext &job) {
            return jobs::run_products_by_user(job, client, p.df, p.dt, p.ler_tudo);
        }));
}

Response start_monitor_product(const Request &req) {
    const Json &d = req.json();
    ClientRecord client = cliente(d);
    const jobs::PedidoLote p = campos_relatorio("monitor", d);
    return job_started(
        jobs::start_job({"monitor", client.nome, p.df, p.dt}, [client, p](jobs::JobContext &job) {
            return jobs::run_monitor_product(job, client, p.df, p.dt, p.skus, p.eans, p.ler_tudo);
        }));
}

Response start_compare(const Request &req) {
    const Json &d = req.json();
    ClientRecord client = cliente(d);
    const jobs::PedidoLote p = campos_relatorio("compare", d);
    // The job list shows a comparison by its period A.
    return job_started(
        jobs::start_job({"compare", client.nome, p.dfa, p.dta}, [client, p](jobs::JobContext &job) {
            return jobs::run_comparison(job, client, p.dfa, p.dta, p.dfb, p.dtb, p.ler_tudo);
        }));
}

Response download_extract(const Request &req) { return baixar<jobs::ExtractionResults>(req); }

Response download_products(const Request &req) { return baixar<jobs::ProductsByUserResults>(req); }

Response download_monitor(const Request &req) { return baixar<jobs::MonitorProductResults>(req); }

Response download_compare(const Request &req) { return baixar<jobs::ComparisonResults>(req); }

} // namespace morvelta::server::detail
