#pragma once
// The Shopify connector: reads a store through the Admin REST API (orders of a period with
// their lines, customer and payment state; products with variants and the available units of
// each variant summed over all locations), one request at a time, paging by the `Link` cursor.

#include "connectors/credentials.h"
#include "connectors/rest_connector.h"

#include <optional>
#include <string>
#include <string_view>

namespace morvelta::connectors {

/// API version, a path segment; pinned, never a moving alias.
inline constexpr std::string_view SHOPIFY_API_VERSION = "2025-01";

class ShopifyConnector : public RestConnector {
  public:
    static constexpr int ORDERS_PAGE_LIMIT = 250;
    /// Attempts of the order count before the report goes on with its total unknown.
    static constexpr int COUNT_ATTEMPTS = 3;
    static constexpr std::size_t ORDER_IDS_CHUNK_SIZE = 50;
    static constexpr int PRODUCTS_PAGE_LIMIT = 250;
    static constexpr std::size_t INVENTORY_ITEMS_BATCH_SIZE = 50;
    static constexpr int INVENTORY_LEVELS_PAGE_LIMIT = 250;

    /// `credentials.shop_domain` is a bare host (served over https) or an address with its
    /// scheme, kept as given. Sends nothing.
    explicit ShopifyConnector(ShopifyCredentials credentials, int timeout_s = DEFAULT_TIMEOUT_S,
                              std::string api_version = std::string(SHOPIFY_API_VERSION));

    std::string_view platform() const override { return "shopify"; }

    asio::awaitable<std::vector<NormalizedOrder>>
    fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) override;
    /// Orders already read by fetch_orders on this instance are answered from its cache.
    asio::awaitable<NormalizedDetails> fetch_order_details(std::vector<std::string> order_ids,
                                                           ProgressCallback cb) override;
    asio::awaitable<std::vector<NormalizedStockItem>> fetch_stock(ProgressCallback cb) override;
    asio::awaitable<ConnectionTestResult> test_connection(ProgressCallback cb) override;

    /// The access token and "Accept: application/json".
    net::HeaderList request_headers() const override;
    /// SHOPIFY_HTTP_RECUSADO when `shop_domain` is plain http to a host other than loopback
    /// (the token would travel in clear); every operation refuses it before any request.
    std::optional<std::string> address_refusal() const override;

    /// "<scheme>://<shop_domain>/admin/api/<version>".
    std::string api_root() const override;

    const ShopifyCredentials credentials;
    const std::string api_version;
};

inline constexpr std::string_view SHOPIFY_HTTP_RECUSADO =
    "O endereco da loja Shopify (shop_domain) precisa usar https://: por http o token de acesso "
    "seria enviado sem criptografia. Cadastre o dominio da loja (ex.: minhaloja.myshopify.com).";

/// The address of the `rel="next"` part of a `Link` header, or nothing (absent header, no next
/// part).
std::optional<std::string> _parse_link_header(std::string_view link);

} // namespace morvelta::connectors
