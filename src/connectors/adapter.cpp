#include "connectors/adapter.h"

#include "common/errors.h"
#include "connectors/credentials.h"
#include "connectors/magento_connector.h"
#include "connectors/shopify_connector.h"
#include "connectors/vtex_connector.h"
#include "connectors/woocommerce_connector.h"

#include <algorithm>
#include <array>

namespace morvelta::connectors {

namespace {

// One line per platform.
constexpr std::array REGISTRY{
    registry_entry<VtexConnector, VtexCredentials>("vtex"),
    registry_entry<ShopifyConnector, ShopifyCredentials>("shopify"),
    registry_entry<WooCommerceConnector, WooCommerceCredentials>("woocommerce"),
    registry_entry<MagentoConnector, MagentoCredentials>("magento"),
};

} // namespace

const std::span<const ConnectorEntry> CONNECTOR_REGISTRY{REGISTRY};

std::unique_ptr<BaseConnector> get_connector(const ClientRecord &client) {
    if (!client.platform)
        throw InvalidArgumentError("Plataforma sem conector: nenhuma plataforma cadastrada");
    auto it = std::find_if(CONNECTOR_REGISTRY.begin(), CONNECTOR_REGISTRY.end(),
                           [&](const ConnectorEntry &e) { return e.platform == *client.platform; });
    if (it == CONNECTOR_REGISTRY.end())
        throw InvalidArgumentError("Plataforma sem conector: '" + *client.platform + "'");
    return it->make(client, DEFAULT_TIMEOUT_S);
}

std::vector<LegacyOrder> orders_to_legacy(const std::vector<NormalizedOrder> &orders) {
    std::vector<LegacyOrder> out;
    out.reserve(orders.size());
    for (const auto &o : orders)
        out.push_back({.orderId = o.order_id,
                       .creationDate = o.created_at,
                       .clientName = o.customer_name,
                       .totalItems = o.total_items,
                       .totalValue = o.total_value,
                       .paymentNames = o.payment_names,
                       .status = o.status});
    return out;
}

LegacyDetails details_to_legacy(const NormalizedDetails &details) {
    LegacyDetails out;
    out.reserve(details.size());
    for (const auto &[id, d] : details) {
        LegacyDetail l{.s = d.utm_source,
                       .m = d.utm_medium,
                       .c = d.utm_campaign,
                       .user_id = d.customer_id,
                       .email = d.email,
                       .nome_cliente = d.customer_name,
                       .aprovado = d.payment_authorized,
                       .capturado = d.payment_captured,
                       .motivo_perda = d.loss_reason,
                       .perdido = d.is_lost,
                       .is_fraude = d.is_fraud,
                       .fraude_tipo = d.fraud_type,
                       .af_status = d.antifraud_status,
                       .af_score = d.antifraud_score,
                       .af_provider = d.antifraud_provider,
                       .sinais_count = d.fraud_signals_count};
        l.items.reserve(d.items.size());
        for (const auto &i : d.items)
            l.items.push_back({.nome = i.name,
                               .ref = i.ref,
                               .sku_id = i.sku_id,
                               .product_id = i.product_id,
                               .qtd = i.quantity,
                               .preco_unit = i.unit_price,
                               .variacao = i.variation});
        out.insert_or_assign(id, std::move(l));
    }
    return out;
}

std::vector<LegacyStockItem> stock_to_legacy(const std::vector<NormalizedStockItem> &items) {
    std::vector<LegacyStockItem> out;
    out.reserve(items.size());
    for (const auto &s : items)
        out.push_back({.sku_id = s.sku_id,
                       .nome = s.name,
                       .referencia = s.reference,
                       .ean = s.ean.value_or(""),
                       .categoria = s.category,
                       .variacao = s.variation,
                       .url = s.url,
                       .preco = s.price,
                       .preco_de = s.price_from,
                       .qtd = s.quantity,
                       .unlimited = s.unlimited,
                       .kit_unverified = s.kit_unverified,
                       .estoque_nao_lido = s.stock_unread});
    return out;
}

} // namespace morvelta::connectors
