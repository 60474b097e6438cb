#include "server/detail/agendamento_routes.h"

#include "agendamento/agendamento.h"
#include "agendamento/historico.h"
#include "common/brt.h"
#include "common/text.h"
#include "server/downloads.h"
#include "store/clients.h"

#include <charconv>
#include <stdexcept>

namespace morvelta::server::detail {

namespace ag = agendamento;

namespace {

/// The JSON bodies this family takes are small; a larger one is refused like elsewhere.
constexpr std::size_t MAX_CORPO = 2 * 1024 * 1024;

Response ok() { return Response::json(Json{{"ok", true}}); }

std::int64_t cid_de(const Request &req) {
    auto cid = req.int_param(0);
    // The pattern admits digits only; a number beyond 64 bits names no client.
    return cid.value_or(-1);
}

/// The PUT body: a missing body counts as an empty object.
Json corpo(const Request &req) {
    if (trim_view(req.body()).empty())
        return Json::object();
    if (req.body().size() > MAX_CORPO)
        throw ExpectedError("", "Corpo da requisicao grande demais", 413);
    Json j;
    try {
        j = Json::parse(req.body());
    } catch (const Json::parse_error &) {
        throw ExpectedError("", "JSON invalido no corpo da requisicao", 400);
    }
    if (!j.is_object())
        throw ExpectedError("", "O corpo da requisicao deve ser um objeto JSON", 400);
    return j;
}

std::optional<std::string> texto(const Json &j, const char *key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

/// A scheduler failure inside the DELETE and "verificar" routes is not one the page handles:
/// it reaches the server's generic failure answer.
template <class F> auto sem_tratar(F &&f) {
    try {
        return f();
    } catch (const ag::AgendamentoError &e) {
        throw std::runtime_error(e.mensagem());
    }
}

} // namespace

Response agendamento_status(const Request &) {
    const ag::Disponibilidade d = ag::disponivel();
    Json j;
    j["disponivel"] = d.ok;
    j["motivo"] = d.motivo ? Json(*d.motivo) : Json(nullptr);
    j["mensagem"] = d.mensagem ? Json(*d.mensagem) : Json(nullptr);
    j["dev_mode"] = ag::is_dev_mode();
    j["agendador"] = ag::nome_agendador();
    return Response::json(j);
}

Response agendamento_obter(const Request &req) {
    const std::int64_t cid = cid_de(req);
    const auto rec = ag::obter(cid);
    const auto cliente = store::client_by_id(cid);
    Json j;
    j["agendamento"] = rec ? *rec : Json(nullptr);
    j["pasta_sugerida"] = cliente ? ag::pasta_padrao(cliente->nome) : "";
    return Response::json(j);
}

Response agendamento_salvar(const Request &req) {
    const Json d = corpo(req);
    std::optional<std::vector<std::string>> dias;
    if (auto it = d.find("dias_semana"); it != d.end() && !it->is_null()) {
        dias.emplace();
        if (it->is_array()) {
            for (const Json &e : *it)
                dias->push_back(e.is_string() ? e.get<std::string>() : e.dump());
        } else {
            dias->push_back(it->is_string() ? it->get<std::string>() : it->dump());
        }
    }
    const Json rec =
        ag::salvar(cid_de(req), texto(d, "tipo").value_or(""), texto(d, "horario"),
                   texto(d, "data").value_or(""), texto(d, "pasta_destino").value_or(""), dias);
    return Response::json(Json{{"agendamento", rec}});
}

Response agendamento_cancelar(const Request &req) {
    sem_tratar([&] { return ag::cancelar(cid_de(req)); });
    return ok();
}

Response agendamento_testar(const Request &req) {
    ag::disparar_tarefa(cid_de(req));
    return ok();
}

Response agendamento_verificar(const Request &req) {
    const auto rec = ag::obter(cid_de(req));
    if (!rec)
        return Response::error("Este cliente nao tem agendamento configurado.", 404);
    const auto real = sem_tratar(
        [&] { return ag::consultar_tarefa_real((*rec)["task_name"].get<std::string>()); });
    return Response::json(Json{{"real", real ? *real : Json(nullptr)}});
}

Response agendamento_abrir_pasta(const Request &req) {
    ag::abrir_pasta(cid_de(req));
    return ok();
}

Response agendamento_historico(const Request &req) {
    const auto cliente = store::client_by_id(cid_de(req));
    if (!cliente)
        return Response::error("Cliente nao encontrado", 404);
    std::string bytes = ag::montar_relatorio_historico(cliente->id, cliente->nome);
    return xlsx(std::move(bytes), nome_para_arquivo(cliente->nome) + "_Historico_Estoque_" +
                                      data_para_arquivo(hoje_brt(ag::_agora())) + ".xlsx");
}

Response agendamentos_listar(const Request &) {
    Json list = Json::array();
    for (Json &r : ag::listar())
        list.push_back(std::move(r));
    return Response::json(list);
}

Response agendamentos_execucoes(const Request &req) {
    std::optional<std::int64_t> cid;
    const std::string q = req.query("cliente_id");
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), v);
    if (!q.empty() && ec == std::errc() && end == q.data() + q.size())
        cid = v;
    Json list = Json::array();
    for (Json &r : ag::listar_execucoes(cid))
        list.push_back(std::move(r));
    return Response::json(list);
}

} // namespace morvelta::server::detail
