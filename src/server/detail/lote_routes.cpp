#include "server/detail/lote_routes.h"

#include "common/errors.h"
#include "jobs/job_runner.h"
#include "jobs/lote.h"
#include "jobs/order_reports.h"
#include "ooxml/zip_writer.h"
#include "reports/resumo_lote.h"
#include "server/detail/report_routes.h"
#include "server/downloads.h"
#include "store/clients.h"
#include "store/platform_meta.h"

#include <map>
#include <set>
#include <utility>

namespace morvelta::server::detail {

namespace {

inline constexpr const char *RESUMO_ARQUIVO = "Resumo_do_Lote.xlsx";

/// The clients of the body: "todos" for every registered client, or a list of client ids
/// (repeated ids count once, in the order first given).
std::vector<ClientRecord> clientes_do_lote(const Json &d) {
    auto it = d.find("clientes");
    if (it != d.end() && it->is_string() && it->get<std::string>() == "todos") {
        auto todos = store::load_clients();
        if (todos.empty())
            throw ValidationError("Nenhum cliente cadastrado para o lote");
        return todos;
    }
    if (it == d.end() || !it->is_array())
        throw ValidationError("Informe os clientes do lote: uma lista de ids ou \"todos\"");
    if (it->empty())
        throw ValidationError("Escolha ao menos um cliente para o lote");
    std::vector<ClientRecord> out;
    std::set<std::int64_t> vistos;
    for (const Json &v : *it) {
        if (!v.is_number_integer())
            throw ValidationError("Os clientes do lote devem ser ids de clientes (numeros)");
        const auto id = v.get<std::int64_t>();
        if (!vistos.insert(id).second)
            continue;
        auto c = store::client_by_id(id);
        if (!c)
            throw ValidationError("Cliente nao encontrado: id " + std::to_string(id));
        out.push_back(std::move(*c));
    }
    return out;
}

/// How the summary names the report kind.
std::string nome_do_relatorio(const std::string &tipo) {
    if (tipo == "extract")
        return "Extrair Pedidos";
    if (tipo == "products-by-user")
        return "Compras por Cliente";
    if (tipo == "monitor")
        return "Vendas de um Produto";
    return "Comparar Periodos";
}

std::string periodo_do_pedido(const jobs::PedidoLote &p) {
    if (p.tipo == "compare")
        return "A: " + reports::data_periodo(p.dfa) + " a " + reports::data_periodo(p.dta) +
               "  x  B: " + reports::data_periodo(p.dfb) + " a " + reports::data_periodo(p.dtb);
    return reports::data_periodo(p.df) + " a " + reports::data_periodo(p.dt);
}

/// The zip's own name: the kind and the period.
std::string nome_do_zip(const jobs::PedidoLote &p) {
    if (p.tipo == "compare")
        return "Lote_Comparativo_" + data_para_arquivo(p.dfb) + "_a_" + data_para_arquivo(p.dtb) +
               ".zip";
    const std::string tipo = p.tipo == "extract"            ? "Pedidos"
                             : p.tipo == "products-by-user" ? "Produtos_Usuario"
                                                            : "Monitor";
    return "Lote_" + tipo + "_" + data_para_arquivo(p.df) + "_a_" + data_para_arquivo(p.dt) +
           ".zip";
}

/// The summary row of one client (`c.results` of the kind of `p`, or its error).
reports::LinhaResumoLote linha(const jobs::ClienteLote &c, const jobs::PedidoLote &p) {
    reports::LinhaResumoLote l;
    l.cliente = c.client.nome;
    l.plataforma = store::platform_label(c.client.platform);
    if (c.status != jobs::STATUS_DONE || !c.results) {
        l.erro = c.msg.empty() ? "Nao concluido" : c.msg;
        return l;
    }
    if (const auto *r = dynamic_cast<const jobs::ExtractionResults *>(c.results.get())) {
        l.orders = &r->orders;
        l.details = &r->details;
        if (p.stock)
            l.stock = &r->stock;
        l.cobertura = r->cobertura;
    } else if (const auto *r = dynamic_cast<const jobs::ProductsByUserResults *>(c.results.get())) {
        l.orders = &r->orders;
        l.details = &r->details;
        l.cobertura = r->cobertura;
    } else if (const auto *r = dynamic_cast<const jobs::MonitorProductResults *>(c.results.get())) {
        l.orders = &r->orders;
        l.details = &r->details;
        l.cobertura = r->cobertura;
    } else if (const auto *r = dynamic_cast<const jobs::ComparisonResults *>(c.results.get())) {
        l.orders = &r->b.orders;
        l.details = &r->b.utms;
        l.cobertura = r->cobertura_b;
    }
    return l;
}

std::string resumo(const jobs::LoteResults &r) {
    std::vector<reports::LinhaResumoLote> linhas;
    linhas.reserve(r.clientes.size());
    for (const jobs::ClienteLote &c : r.clientes)
        linhas.push_back(linha(c, r.pedido));
    const std::string nota =
        r.pedido.tipo == "compare" ? "Comparativo: numeros do periodo B (o atual)" : "";
    return reports::build_resumo_lote_excel(nome_do_relatorio(r.pedido.tipo),
                                            periodo_do_pedido(r.pedido), linhas, nota);
}

std::shared_ptr<const jobs::LoteResults> lote_de(const Request &req) {
    return jobs::JOBS.results_of<jobs::LoteResults>(req.param(0));
}

} // namespace

std::vector<std::string> nomes_no_zip(const std::vector<std::string> &nomes,
                                      const std::vector<std::int64_t> &ids) {
    std::vector<std::string> out;
    out.reserve(nomes.size());
    for (std::string n : nomes) {
        for (char &ch : n) {
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0x7f ||
                std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos)
                ch = '_';
        }
        out.push_back(std::move(n));
    }
    std::map<std::string, int> vezes;
    for (const std::string &n : out)
        ++vezes[n];
    vezes[RESUMO_ARQUIVO] += 1; // a client's file never takes the summary's name
    for (std::size_t i = 0; i < out.size(); ++i)
        if (vezes[out[i]] > 1)
            out[i] = std::to_string(ids[i]) + "_" + out[i];
    return out;
}

Response start_lote(const Request &req) {
    const Json &d = req.json();
    auto tipo_it = d.find("tipo");
    const std::string tipo =
        tipo_it != d.end() && tipo_it->is_string() ? tipo_it->get<std::string>() : "";
    if (tipo != "extract" && tipo != "products-by-user" && tipo != "monitor" && tipo != "compare")
        throw ValidationError(
            "Tipo de relatorio invalido: use extract, products-by-user, monitor ou compare");
    std::vector<ClientRecord> clientes = clientes_do_lote(d);
    const jobs::PedidoLote pedido = campos_relatorio(tipo, d);

    auto progresso = std::make_shared<jobs::ProgressoLote>(clientes);
    jobs::JobInfo info{"lote", std::to_string(clientes.size()) + " clientes",
                       tipo == "compare" ? pedido.dfa : pedido.df,
                       tipo == "compare" ? pedido.dta : pedido.dt, progresso};
    const std::string id =
        jobs::start_job(std::move(info), [progresso, pedido](jobs::JobContext &job) {
            return jobs::run_lote(job, *progresso, pedido);
        });
    return Response::json(Json{{"job_id", id}});
}

Response download_lote(const Request &req) {
    if (auto refusal = recusa_download_android())
        return *refusal;
    auto r = lote_de(req);
    if (!r)
        return download_nao_disponivel();
    std::vector<Planilha> planilhas;
    std::vector<std::string> nomes;
    std::vector<std::int64_t> ids;
    for (const jobs::ClienteLote &c : r->clientes) {
        if (c.status != jobs::STATUS_DONE || !c.results)
            continue;
        auto p = planilha_do_relatorio(*c.results);
        if (!p)
            continue;
        nomes.push_back(p->nome);
        ids.push_back(c.client.id);
        planilhas.push_back(std::move(*p));
    }
    const std::vector<std::string> unicos = nomes_no_zip(nomes, ids);
    ooxml::ZipWriter zip("o arquivo do lote");
    for (std::size_t i = 0; i < planilhas.size(); ++i)
        zip.add(unicos[i], std::move(planilhas[i].bytes));
    zip.add(RESUMO_ARQUIVO, resumo(*r));
    return Response::attachment(zip.finish(), nome_do_zip(r->pedido), "application/zip");
}

Response download_lote_resumo(const Request &req) {
    if (auto refusal = recusa_download_android())
        return *refusal;
    auto r = lote_de(req);
    if (!r)
        return download_nao_disponivel();
    return xlsx(resumo(*r), RESUMO_ARQUIVO);
}

} // namespace morvelta::server::detail
