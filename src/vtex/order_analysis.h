#pragma once
// What an order detail answer says beyond its fields: why the order was lost, which fraud
// signals it carries, and the order detail record built from it. Pure functions over a parsed
// answer.

#include "model/records.h"

#include <simdjson.h>
#include <string>
#include <string_view>

namespace morvelta::vtex {

/// Words whose presence (in lower case) in a text marks it as pointing at fraud, in this order.
inline constexpr std::string_view FRAUD_KEYWORDS[] = {"fraude",
                                                      "fraud",
                                                      "chargeback",
                                                      "chargebacks",
                                                      "suspeita de fraude",
                                                      "suspeita fraude",
                                                      "tentativa de fraude",
                                                      "disputa",
                                                      "stolen",
                                                      "roubo",
                                                      "identity theft",
                                                      "identidade falsa",
                                                      "score alto",
                                                      "alto risco"};

/// Antifraud decisions (compared in lower case, whole word) that deny an order.
inline constexpr std::string_view AF_DENIED[] = {
    "deny",    "block",   "fraud",    "denied",       "reject",
    "blocked", "refused", "rejected", "unauthorised", "unauthorized"};

/// Whether the lower-case form of `text` contains any of FRAUD_KEYWORDS.
bool matches_fraud_keywords(std::string_view text);

/// The first payment (transaction order, then payment order) whose `connectorResponses` is a
/// non-empty map: that map, or nothing.
std::optional<simdjson::dom::element>
_primeiro_pagamento_connector(const simdjson::dom::element &order);

/// The loss reason of an order detail `order` whose `status` and approval `aprovado` are
/// given; empty when the order is not lost.
std::string _motivo_perda_pedido(const simdjson::dom::element &order, std::string_view status,
                                 bool aprovado);

struct FraudAnalysis {
    bool is_fraude = false;
    std::string fraude_tipo; // the signals joined by " | "
    std::string af_status;
    std::string af_score;
    std::string af_provider;
    std::int64_t sinais_count = 0;
};

/// The fraud signals of an order detail `order` whose loss reason is `motivo_perda`.
FraudAnalysis _analise_fraude(const simdjson::dom::element &order, std::string_view motivo_perda);

/// The detail record of one order detail answer (items without variation yet); item prices in
/// reais, the platform's cents divided by 100 to 2 decimal places.
NormalizedOrderDetail build_order_detail(const simdjson::dom::element &order);

} // namespace morvelta::vtex
