#include "model/json.h"

namespace morvelta {

void to_json(Json &j, const ClientRecord &r) {
    j = Json::object();
    j["id"] = r.id;
    j["nome"] = r.nome;
    j["avisa_me"] = r.avisa_me;
    if (r.platform)
        j["platform"] = *r.platform;
    else
        j["platform"] = nullptr;
    for (const auto &[k, v] : r.credentials)
        j[k] = v;
}

void to_json(Json &j, const LegacyOrder &r) {
    j = Json{{"orderId", r.orderId},       {"creationDate", r.creationDate},
             {"clientName", r.clientName}, {"totalItems", r.totalItems},
             {"totalValue", r.totalValue}, {"paymentNames", r.paymentNames},
             {"status", r.status}};
}

void from_json(const Json &j, LegacyOrder &r) {
    j.at("orderId").get_to(r.orderId);
    j.at("creationDate").get_to(r.creationDate);
    j.at("clientName").get_to(r.clientName);
    j.at("totalItems").get_to(r.totalItems);
    j.at("totalValue").get_to(r.totalValue);
    j.at("paymentNames").get_to(r.paymentNames);
    j.at("status").get_to(r.status);
}

void to_json(Json &j, const LegacyItem &r) {
    j = Json{{"nome", r.nome},        {"ref", r.ref},
             {"sku_id", r.sku_id},    {"product_id", r.product_id},
             {"qtd", r.qtd},          {"preco_unit", r.preco_unit},
             {"variacao", r.variacao}};
}

void from_json(const Json &j, LegacyItem &r) {
    j.at("nome").get_to(r.nome);
    j.at("ref").get_to(r.ref);
    j.at("sku_id").get_to(r.sku_id);
    j.at("product_id").get_to(r.product_id);
    j.at("qtd").get_to(r.qtd);
    j.at("preco_unit").get_to(r.preco_unit);
    j.at("variacao").get_to(r.variacao);
}

void to_json(Json &j, const LegacyDetail &r) {
    j = Json{{"s", r.s},
             {"m", r.m},
             {"c", r.c},
             {"user_id", r.user_id},
             {"email", r.email},
             {"nome_cliente", r.nome_cliente},
             {"aprovado", r.aprovado},
             {"capturado", r.capturado},
             {"items", r.items},
             {"motivo_perda", r.motivo_perda},
             {"perdido", r.perdido},
             {"is_fraude", r.is_fraude},
             {"fraude_tipo", r.fraude_tipo},
             {"af_status", r.af_status},
             {"af_score", r.af_score},
             {"af_provider", r.af_provider},
             {"sinais_count", r.sinais_count}};
}

void from_json(const Json &j, LegacyDetail &r) {
    j.at("s").get_to(r.s);
    j.at("m").get_to(r.m);
    j.at("c").get_to(r.c);
    j.at("user_id").get_to(r.user_id);
    j.at("email").get_to(r.email);
    j.at("nome_cliente").get_to(r.nome_cliente);
    j.at("aprovado").get_to(r.aprovado);
    j.at("capturado").get_to(r.capturado);
    j.at("items").get_to(r.items);
    j.at("motivo_perda").get_to(r.motivo_perda);
    j.at("perdido").get_to(r.perdido);
    j.at("is_fraude").get_to(r.is_fraude);
    j.at("fraude_tipo").get_to(r.fraude_tipo);
    j.at("af_status").get_to(r.af_status);
    j.at("af_score").get_to(r.af_score);
    j.at("af_provider").get_to(r.af_provider);
    j.at("sinais_count").get_to(r.sinais_count);
}

void to_json(Json &j, const LegacyStockItem &r) {
    j = Json{
        {"sku_id", r.sku_id}, {"nome", r.nome},           {"referencia", r.referencia},
        {"ean", r.ean},       {"categoria", r.categoria}, {"variacao", r.variacao},
        {"url", r.url},       {"preco", r.preco},         {"preco_de", r.preco_de},
        {"qtd", r.qtd},       {"unlimited", r.unlimited}, {"kit_unverified", r.kit_unverified}};
    // Only where the stock could not be read, so every other record keeps its shape.
    if (r.estoque_nao_lido)
        j["estoque_nao_lido"] = true;
}

void from_json(const Json &j, LegacyStockItem &r) {
    j.at("sku_id").get_to(r.sku_id);
    j.at("nome").get_to(r.nome);
    j.at("referencia").get_to(r.referencia);
    r.ean = j.value("ean", std::string{});
    j.at("categoria").get_to(r.categoria);
    j.at("variacao").get_to(r.variacao);
    j.at("url").get_to(r.url);
    j.at("preco").get_to(r.preco);
    j.at("preco_de").get_to(r.preco_de);
    j.at("qtd").get_to(r.qtd);
    j.at("unlimited").get_to(r.unlimited);
    j.at("kit_unverified").get_to(r.kit_unverified);
    r.estoque_nao_lido = j.value("estoque_nao_lido", false);
}

Json details_to_json(const LegacyDetails &d) {
    Json j = Json::object();
    for (const auto &[id, det] : d)
        j[id] = det;
    return j;
}

LegacyDetails details_from_json(const Json &j) {
    LegacyDetails d;
    for (auto it = j.begin(); it != j.end(); ++it)
        d.insert_or_assign(it.key(), it->get<LegacyDetail>());
    return d;
}

void to_json(Json &j, const ReadCoverage &r) {
    j = Json{{"total_plataforma", r.total_plataforma ? Json(*r.total_plataforma) : Json(nullptr)},
             {"lidos", r.lidos},
             {"janelas_divididas", r.janelas_divididas},
             {"falhas_detalhes", r.falhas_detalhes},
             {"falhas_emails", r.falhas_emails},
             {"falhas_estoque", r.falhas_estoque}};
}

} // namespace morvelta
