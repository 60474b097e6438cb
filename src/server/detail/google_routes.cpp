#include "server/detail/google_routes.h"

#include "google_integration/conexao.h"
#include "google_integration/consultas.h"
#include "google_integration/contas.h"
#include "google_integration/errors.h"

namespace morvelta::server::detail {

namespace gi = google_integration;

namespace {

/// The server's port when it is known, else the documented default.
int porta_de(const Request &req) { return req.local_port() > 0 ? req.local_port() : 5050; }

std::int64_t id_de(const Request &req) { return req.int_param(0).value_or(0); }

/// A body value as text: strings as they are, numbers in decimal, anything else empty.
std::string texto_do_corpo(const Json &d, const char *k) {
    auto it = d.find(k);
    if (it == d.end() || it->is_null())
        return "";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned())
        return std::to_string(it->get<std::uint64_t>());
    return "";
}

/// The account id of a body: a whole number or its decimal text; anything else names no
/// account.
std::int64_t conta_do_corpo(const Json &d) {
    std::string t = texto_do_corpo(d, "conta_id");
    if (!gi::so_digitos(t) || t.size() > 18)
        return 0;
    return std::stoll(t);
}

} // namespace

Response google_status(const Request &) {
    auto d = gi::disponivel();
    Json contas = Json::array();
    if (d.ok)
        for (const auto &c : gi::listar_contas())
            contas.push_back(gi::to_json(c));
    return Response::json(Json{{"disponivel", d.ok},
                               {"motivo", d.ok ? Json(nullptr) : Json(d.motivo)},
                               {"mensagem", d.ok ? Json(nullptr) : Json(d.mensagem)},
                               {"contas", std::move(contas)}});
}

Response google_connect(const Request &req) {
    auto [state, url] = gi::iniciar_conexao(porta_de(req));
    const bool aberto = gi::abrir_navegador(url);
    return Response::json(Json{{"state", state}, {"url", url}, {"aberto", aberto}});
}

Response google_connect_status(const Request &req) {
    return Response::json(gi::status_conexao(req.param(0)));
}

Response google_callback(const Request &req) {
    Json r = gi::concluir_conexao(req.query("state"), req.query("code"), req.query("error"));
    return Response::html(gi::pagina_callback(r.value("ok", false), r.value("mensagem", "")));
}

Response google_opcoes(const Request &req) { return Response::json(gi::listar_opcoes(id_de(req))); }

Response google_desconectar(const Request &req) {
    if (!gi::desconectar_conta(id_de(req)))
        return Response::error("nao encontrado", 404);
    return Response::json(Json{{"ok", true}});
}

Response client_google_get(const Request &req) {
    auto v = gi::get_vinculo(id_de(req));
    return Response::json(Json{{"vinculo", v ? gi::to_json(*v) : Json(nullptr)}});
}

Response client_google_put(const Request &req) {
    const Json &d = req.json();
    gi::set_vinculo(id_de(req), conta_do_corpo(d), texto_do_corpo(d, "ga4_property_id"),
                    texto_do_corpo(d, "ga4_nome"), texto_do_corpo(d, "gsc_site_url"));
    return Response::json(Json{{"ok", true}});
}

Response client_google_delete(const Request &req) {
    gi::del_vinculo(id_de(req));
    return Response::json(Json{{"ok", true}});
}

} // namespace morvelta::server::detail
