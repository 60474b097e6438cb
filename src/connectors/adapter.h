#pragma once
// The connector registry and the conversions from normalised records to the legacy shapes
// that job results, report builders, the stock-out analysis and the page read.

#include "connectors/base.h"
#include "model/records.h"

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::connectors {

/// One platform of the registry: its key, its credential keys (declaration order of its
/// credentials record) and how to build its connector from a client record.
struct ConnectorEntry {
    std::string_view platform;
    std::span<const std::string_view> credential_fields;
    std::unique_ptr<BaseConnector> (*make)(const ClientRecord &client, int timeout_s);
};

/// Platform key -> connector and credentials record, one entry per platform.
extern const std::span<const ConnectorEntry> CONNECTOR_REGISTRY;

/// The credentials record `Creds` filled from `client`: each field of `Creds::FIELDS`, in
/// order, takes the client's value under the same key, or empty text when absent.
template <class Creds> Creds credentials_from(const ClientRecord &client) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Creds{client.credential(std::string(Creds::FIELDS[I]))...};
    }
    (std::make_index_sequence<Creds::FIELDS.size()>{});
}

/// The registry entry of platform `key` served by `Connector`, built as
/// `Connector(Creds, timeout_s)`.
template <class Connector, class Creds>
constexpr ConnectorEntry registry_entry(std::string_view key) {
    return {key, Creds::FIELDS,
            [](const ClientRecord &c, int timeout_s) -> std::unique_ptr<BaseConnector> {
                return std::make_unique<Connector>(credentials_from<Creds>(c), timeout_s);
            }};
}

/// The connector of `client`'s platform with the default time limit of 30 seconds; sends
/// nothing. Throws InvalidArgumentError "Plataforma sem conector: 'x'" for an unknown platform x,
/// and "Plataforma sem conector: nenhuma plataforma cadastrada" when the client has none.
std::unique_ptr<BaseConnector> get_connector(const ClientRecord &client);

/// Same order, field by field.
std::vector<LegacyOrder> orders_to_legacy(const std::vector<NormalizedOrder> &orders);
/// Same keys in the same order.
LegacyDetails details_to_legacy(const NormalizedDetails &details);
/// Same order; an absent `ean` becomes empty text.
std::vector<LegacyStockItem> stock_to_legacy(const std::vector<NormalizedStockItem> &items);

} // namespace morvelta::connectors
