#pragma once
// The Magento connector: reads a self-hosted Magento 2 store through its REST API V1 (orders
// of a period with their lines, customer and status; products, a configurable product
// contributing one unit per child), one request at a time, paging by searchCriteria.

#include "connectors/credentials.h"
#include "connectors/rest_connector.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvelta::connectors::detail {
class Session;
}

namespace morvelta::connectors {

class MagentoConnector : public RestConnector {
  public:
    static constexpr int PAGE_SIZE = 100;
    static constexpr std::size_t ORDER_IDS_CHUNK_SIZE = 100;
    /// SKUs per read of the stock endpoints.
    static constexpr std::size_t STOCK_SKUS_BATCH_SIZE = 100;

    /// Sends nothing. `credentials.base_url` is the store's address with its scheme.
    explicit MagentoConnector(MagentoCredentials credentials, int timeout_s = DEFAULT_TIMEOUT_S);

    std::string_view platform() const override { return "magento"; }

    /// Pages end at an empty or short page, or once the ids read reach the answer's
    /// `total_count`; an id already read in the list is never appended twice (before 2.4 the
    /// platform answers a page past the end with the last page again).
    asio::awaitable<std::vector<NormalizedOrder>>
    fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) override;
    /// Orders already read by fetch_orders on this instance are answered from its cache.
    asio::awaitable<NormalizedDetails> fetch_order_details(std::vector<std::string> order_ids,
                                                           ProgressCallback cb) override;
    /// From 2.3 on the product lists leave each unit's stock record out: the stock of those
    /// units is then read from the stock endpoints (the multi-source inventory's source items,
    /// STOCK_SKUS_BATCH_SIZE SKUs a request; a SKU in no source, every SKU of a store without
    /// that inventory and every SKU of a batch that failed from its own legacy stock item), one
    /// request at a time, each read with at most Session::ITEM_ATTEMPTS attempts. A unit whose
    /// stock could not be read comes back with quantity 0 and `stock_unread`, never unlimited,
    /// and is counted in the coverage's `falhas_estoque`.
    asio::awaitable<std::vector<NormalizedStockItem>> fetch_stock(ProgressCallback cb) override;
    asio::awaitable<ConnectionTestResult> test_connection(ProgressCallback cb) override;

    /// The integration token as a Bearer and "Accept: application/json".
    net::HeaderList request_headers() const override;
    /// MAGENTO_HTTP_RECUSADO when `base_url` is plain http (or has no scheme) to a host other
    /// than loopback (the token would travel in clear); every operation refuses it before any
    /// request.
    std::optional<std::string> address_refusal() const override;

    /// `base_url` without its trailing "/" characters, followed by "/rest/V1".
    std::string api_root() const override;
    /// The path of the children of the configurable product `sku`, the SKU percent-encoded in
    /// full ("/" included).
    static std::string children_path(std::string_view sku);

    const MagentoCredentials credentials;

  private:
    /// Reads the stock of the `units` whose id is in `pending` from the stock endpoints and
    /// sets it; returns how many could not be read (marked `stock_unread`).
    asio::awaitable<std::int64_t>
    _fetch_stock_records(detail::Session &session, std::vector<NormalizedStockItem> &units,
                         const std::unordered_set<std::string> &pending);
};

inline constexpr std::string_view MAGENTO_HTTP_RECUSADO =
    "O endereco da loja Magento (base_url) precisa comecar com https://: por http o token de "
    "acesso seria enviado sem criptografia. Cadastre o endereco https:// da loja.";

} // namespace morvelta::connectors
