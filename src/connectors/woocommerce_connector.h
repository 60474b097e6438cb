#pragma once
// The WooCommerce connector: reads a store through its REST API v3 (orders of a period with
// their lines, billing data and status; products, a variable product contributing one unit per
// variation), one request at a time, paging by page number.

#include "connectors/credentials.h"
#include "connectors/rest_connector.h"

#include <string>
#include <string_view>

namespace morvelta::connectors {

class WooCommerceConnector : public RestConnector {
  public:
    static constexpr int PER_PAGE = 100;
    static constexpr std::size_t ORDER_IDS_CHUNK_SIZE = 100;

    /// Sends nothing. `credentials.site_url` is the store's address with its scheme.
    explicit WooCommerceConnector(WooCommerceCredentials credentials,
                                  int timeout_s = DEFAULT_TIMEOUT_S);

    std::string_view platform() const override { return "woocommerce"; }

    /// Every operation refuses, before any request, a `site_url` that is not https (Basic
    /// authentication would send the key and secret in the clear), except plain http to a
    /// loopback host: ValidationError with `WOOCOMMERCE_HTTP_RECUSADO`; test_connection answers
    /// it as a failed test.
    asio::awaitable<std::vector<NormalizedOrder>>
    fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) override;
    /// Orders already read by fetch_orders on this instance are answered from its cache.
    asio::awaitable<NormalizedDetails> fetch_order_details(std::vector<std::string> order_ids,
                                                           ProgressCallback cb) override;
    asio::awaitable<std::vector<NormalizedStockItem>> fetch_stock(ProgressCallback cb) override;
    asio::awaitable<ConnectionTestResult> test_connection(ProgressCallback cb) override;

    /// Basic authentication with the consumer key and secret, and "Accept: application/json".
    net::HeaderList request_headers() const override;
    /// WOOCOMMERCE_HTTP_RECUSADO when _site_url_allowed refuses `site_url`.
    std::optional<std::string> address_refusal() const override;

    /// `site_url` without its trailing "/" characters, followed by "/wp-json/wc/v3".
    std::string api_root() const override;

    const WooCommerceCredentials credentials;

  private:
    void require_secure_site() const;
};

/// The refusal of a `site_url` over plain http (or without a scheme) to a host that is not
/// loopback.
inline constexpr std::string_view WOOCOMMERCE_HTTP_RECUSADO =
    "O endereco da loja WooCommerce (site_url) precisa comecar com https://: por http a chave e "
    "o segredo da API seriam enviados sem criptografia. Cadastre o endereco https:// da loja.";

/// Whether `site_url` may carry the credentials: an https address, or an http one whose host is
/// 127.0.0.1, localhost or [::1].
bool _site_url_allowed(std::string_view site_url);

} // namespace morvelta::connectors
