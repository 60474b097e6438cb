#pragma once
// JSON of the records, with the keys in the order the system writes them.

#include "model/records.h"

#include <nlohmann/json.hpp>

namespace morvelta {

using Json = nlohmann::ordered_json;

void to_json(Json &j, const ClientRecord &r);
void to_json(Json &j, const LegacyOrder &r);
void from_json(const Json &j, LegacyOrder &r);
void to_json(Json &j, const LegacyItem &r);
void from_json(const Json &j, LegacyItem &r);
void to_json(Json &j, const LegacyDetail &r);
void from_json(const Json &j, LegacyDetail &r);
void to_json(Json &j, const LegacyStockItem &r);
void from_json(const Json &j, LegacyStockItem &r);
/// `total_plataforma`, `lidos`, `janelas_divididas`, `falhas_detalhes`, `falhas_emails`,
/// `falhas_estoque`.
void to_json(Json &j, const ReadCoverage &r);

/// The details map as one JSON object, keys in map order.
Json details_to_json(const LegacyDetails &d);
LegacyDetails details_from_json(const Json &j);

} // namespace morvelta
