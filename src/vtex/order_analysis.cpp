#include "vtex/order_analysis.h"

#include "common/rounding.h"
#include "common/text.h"
#include "vtex/detail/json_util.h"

#include <algorithm>
#include <vector>

namespace morvelta::vtex {

using namespace detail;

namespace {

bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool af_denied(std::string_view decision) {
    return std::find(std::begin(AF_DENIED), std::end(AF_DENIED), decision) != std::end(AF_DENIED);
}

// Every payment of every transaction, in order.
template <class F> void for_each_payment(const El &order, F &&f) {
    auto pd = field(order, "paymentData");
    if (!is_object(pd))
        return;
    for (El tx : array_or_empty(field(*pd, "transactions")))
        for (El p : array_or_empty(field(tx, "payments")))
            f(p);
}

} // namespace

bool matches_fraud_keywords(std::string_view text) {
    auto low = ascii_lower(text);
    for (auto kw : FRAUD_KEYWORDS)
        if (low.find(kw) != std::string::npos)
            return true;
    return false;
}

std::optional<El> _primeiro_pagamento_connector(const El &order) {
    std::optional<El> found;
    for_each_payment(order, [&](const El &p) {
        if (found)
            return;
        auto cr = field(p, "connectorResponses");
        if (is_object(cr) && !is_empty(cr))
            found = cr;
    });
    return found;
}

std::string _motivo_perda_pedido(const El &order, std::string_view status, bool aprovado) {
    std::string reason, source;
    bool by_user = false, by_payment = false;
    if (auto cd = field(order, "cancellationData"); is_object(cd)) {
        reason = text(first_of(*cd, {"Reason", "reason"}));
        source = text(first_of(*cd, {"CancellationSource", "cancellationSource"}));
        by_user = truthy(field(*cd, "RequestedByUser"));
        by_payment = truthy(field(*cd, "RequestedByPaymentNotification"));
    }

    std::string acq_status, acq_message, acq_code;
    if (auto cr = _primeiro_pagamento_connector(order)) {
        acq_status = ascii_lower(text(field(*cr, "status")));
        acq_message = text(first_of(*cr, {"message", "Message"}));
        acq_code = text(first_of(*cr, {"code", "ReturnCode"}));
    }
    bool refused =
        !acq_status.empty() && !in_list(acq_status, {"approved", "authorized", "undefined"});
    auto payment_text = [&](std::string head) {
        if (!acq_message.empty())
            head += ": " + acq_message;
        if (!acq_code.empty())
            head += " (codigo " + acq_code + ")";
        return head;
    };

    if (status == "canceled") {
        if (!reason.empty())
            return reason;
        if (refused || by_payment)
            return payment_text("Pagamento nao aprovado");
        if (by_user)
            return "Cancelado pelo cliente";
        if (ascii_lower(source).find("fulfillment") != std::string::npos)
            return "Falta de estoque / falha no fulfillment (separacao/logistica)";
        if (!source.empty())
            return "Cancelado automaticamente pelo sistema (" + source + ")";
        return "Cancelado (motivo nao informado pela VTEX)";
    }
    if ((status == "payment-pending" || status == "payment-denied") && !aprovado) {
        if (refused)
            return payment_text("Pagamento negado");
        return "Pagamento pendente / aguardando aprovacao";
    }
    return {};
}

FraudAnalysis _analise_fraude(const El &order, std::string_view motivo_perda) {
    FraudAnalysis r;
    std::vector<std::string> sinais;

    std::int64_t total_payments = 0, refused_payments = 0;
    for_each_payment(order, [&](const El &p) {
        ++total_payments;
        if (in_list(ascii_lower(text(field(p, "status"))),
                    {"denied", "void", "voided", "chargedback", "refunded"}))
            ++refused_payments;
        auto af = field(p, "antifraudData");
        if (is_object(af) && !is_empty(af) && r.af_status.empty()) {
            r.af_status = ascii_lower(text(field(*af, "status")));
            r.af_score = text(first_of(*af, {"score", "Score"}, /*zero_is_empty=*/true));
            r.af_provider = text(first_of(*af, {"antifraudProvider", "provider"}));
        }
    });

    auto af_signal = [&](std::string head) {
        head += r.af_provider.empty() ? std::string("provedor") : r.af_provider;
        if (!r.af_score.empty())
            head += " (score " + r.af_score + ")";
        sinais.push_back(std::move(head));
    };
    if (af_denied(r.af_status))
        af_signal("Antifraude negado \u2014 ");
    else if (r.af_status == "review")
        af_signal("Antifraude em revisao \u2014 ");

    auto risk = field(order, "riskData");
    if (is_object(risk) && !is_empty(risk)) {
        std::string decision =
            ascii_lower(text(first_of(*risk, {"decision", "Decision", "status"})));
        std::string score = text(first_of(*risk, {"score", "Score"}, /*zero_is_empty=*/true));
        std::string tail = score.empty() ? "" : " score " + score;
        if (af_denied(decision))
            sinais.push_back("riskData negado (" + decision + ")" + tail);
        else if (decision == "review")
            sinais.push_back("riskData em revisao" + tail);
    }

    if (refused_payments > 0)
        sinais.push_back(std::to_string(refused_payments) + " pagamento(s) negado(s)/estornado(s)");
    if (total_payments >= 3)
        sinais.push_back(std::to_string(total_payments) +
                         " tentativas de pagamento (possivel carding/teste de cartao)");
    if (matches_fraud_keywords(motivo_perda))
        sinais.push_back("Cancelamento: " + std::string(motivo_perda));

    auto otf = field(order, "openTextField");
    if (is_object(otf)) {
        std::string note = trim(text(field(*otf, "value")));
        if (!note.empty() && matches_fraud_keywords(note))
            sinais.push_back("Nota interna: " + utf8_prefix(note, 120));
    }

    for (El st : array_or_empty(field(order, "statusTrack"))) {
        std::string desc = text(field(st, "description"));
        if (matches_fraud_keywords(desc)) {
            sinais.push_back("Historico status: " + utf8_prefix(desc, 80));
            break;
        }
    }

    r.sinais_count = static_cast<std::int64_t>(sinais.size());
    r.is_fraude = !sinais.empty();
    for (std::size_t i = 0; i < sinais.size(); ++i) {
        if (i)
            r.fraude_tipo += " | ";
        r.fraude_tipo += sinais[i];
    }
    return r;
}

NormalizedOrderDetail build_order_detail(const El &order) {
    NormalizedOrderDetail d;
    if (auto md = field(order, "marketingData"); is_object(md)) {
        d.utm_source = text(field(*md, "utmSource"));
        d.utm_medium = text(field(*md, "utmMedium"));
        d.utm_campaign = text(field(*md, "utmCampaign"));
    }
    if (auto cp = field(order, "clientProfileData"); is_object(cp)) {
        d.customer_id = text(first_of(*cp, {"userProfileId", "id"}));
        d.email = text(field(*cp, "email"));
        d.customer_name = trim(text(field(*cp, "firstName")) + " " + text(field(*cp, "lastName")));
    }
    std::string status = text(field(order, "status"));
    d.payment_authorized = !is_empty(field(order, "authorizedDate"));
    d.payment_captured = !is_empty(field(order, "invoicedDate")) || status == "invoiced";

    for (El it : array_or_empty(field(order, "items"))) {
        NormalizedOrderItem item;
        item.name = text(first_of(it, {"name", "nameComplete"}));
        item.ref = text(first_of(it, {"refId", "productRefId"}));
        item.sku_id = text(first_of(it, {"id", "itemId"}));
        item.product_id = text(field(it, "productId"));
        item.quantity = integer(field(it, "quantity"));
        auto selling = field(it, "sellingPrice");
        double cents = !is_null(selling) ? number(selling) : number(field(it, "price"));
        item.unit_price = cents == 0 ? 0.0 : round_decimal(cents / 100.0, 2);
        d.items.push_back(std::move(item));
    }

    d.loss_reason = _motivo_perda_pedido(order, status, d.payment_authorized);
    d.is_lost = !d.loss_reason.empty();
    auto f = _analise_fraude(order, d.loss_reason);
    d.is_fraud = f.is_fraude;
    d.fraud_type = std::move(f.fraude_tipo);
    d.antifraud_status = std::move(f.af_status);
    d.antifraud_score = std::move(f.af_score);
    d.antifraud_provider = std::move(f.af_provider);
    d.fraud_signals_count = f.sinais_count;
    return d;
}

} // namespace morvelta::vtex
