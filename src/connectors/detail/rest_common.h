#pragma once
// What the Shopify, WooCommerce and Magento connectors share: a read session that sends one
// request at a time through the retry loop, the page loops over orders and catalogue with their
// progress messages, the order cache that answers details without a second read, the stock
// rules (units without a price are dropped, unmanaged stock is unlimited or out) and the
// answers of the connection test. Each connector keeps only its endpoints and mappings.

#include "common/progress.h"
#include "model/json.h"
#include "model/records.h"
#include "net/http_client.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvelta::connectors::detail {

/// Order id as text -> the platform's raw order, as last read.
using OrderCache = std::unordered_map<std::string, Json>;

/// A registered store address without blanks around it and without its trailing "/"
/// characters, ready for the API path.
std::string store_address(std::string address);

/// A buyer's name: the first and last names joined by a blank and trimmed; an absent or null
/// part counts as empty.
std::string full_name(const Json &first, const Json &last);

/// The ids percent-encoded and joined by "," (the form every platform's id filter takes).
std::string join_ids(const std::vector<std::string> &ids);

/// The requests of one operation: its own client (a pool of 10 connections, one request in
/// flight), the platform's headers and the connector's time limit; every read goes through
/// get_json_retry with `cb`, which must outlive the session. The client closes with the session.
class Session {
  public:
    Session(asio::any_io_executor ex, net::HeaderList headers, int timeout_s,
            const ProgressCallback &cb);

    /// One read: the body (null for an empty one) and the answer's headers.
    asio::awaitable<std::pair<Json, net::Headers>> read(std::string url, std::string label);
    /// One read, body only.
    asio::awaitable<Json> body(std::string url, std::string label);

  private:
    net::HttpClient m_client;
    net::HeaderList m_headers;
    int m_timeout_s;
    const ProgressCallback &m_cb;
};

/// The client options of every operation: at most 10 connections, one request at a time.
net::ClientOptions one_request_at_a_time();

/// One page of a list: the entries it brought and whether another page follows. An answer
/// that marks the end of a numbered list (no entries at all) is no page: `ended` is set, and
/// nothing is counted or posted for it.
struct Page {
    std::vector<Json> entries;
    bool more = false;
    bool ended = false;
};
/// Reads page number `n` (1, 2, ...) of a list. (Callers keep these callables in named locals:
/// GCC 12 destroys a temporary std::function argument of a co_await expression twice.)
using PageReader = std::function<asio::awaitable<Page>(int n)>;

/// Reads the period's orders page after page until a page says none follows. After each page
/// its orders join `cache` under the text of `id_key` and "{n} pedidos extraidos..." is posted
/// (n: orders read so far). Returns the orders, normalised by `normalize`, in the order read.
asio::awaitable<std::vector<NormalizedOrder>>
read_orders(OrderCache &cache, std::string_view id_key, const ProgressCallback &cb,
            const PageReader &next_page, NormalizedOrder (*normalize)(const Json &order));

/// Reads the raw orders of one chunk of ids (one request).
using ChunkReader =
    std::function<asio::awaitable<std::vector<Json>>(const std::vector<std::string> &chunk)>;

/// The details of `order_ids`: the ids missing from `cache` (each once, in the order given) are
/// read in chunks of `chunk_size`, the orders answered joining the cache, and after each chunk
/// "Detalhes: {k}/{m} pedidos..." is posted. No read at all when every id is cached. The map
/// follows `order_ids`; ids still not cached are left out.
asio::awaitable<NormalizedDetails>
read_details(OrderCache &cache, std::string_view id_key, const std::vector<std::string> &order_ids,
             std::size_t chunk_size, const ProgressCallback &cb, const ChunkReader &read_chunk,
             NormalizedOrderDetail (*normalize)(const Json &order));

/// The sellable units of one product (the product itself, or one per variation or child).
using UnitReader =
    std::function<asio::awaitable<std::vector<NormalizedStockItem>>(const Json &product)>;

/// The catalogue read by page number: posts "Buscando catalogo...", then reads the products
/// page after page; each product counts and contributes its units, of which only those priced
/// above 0 are kept; after each page "{p} produtos | {s} SKUs..." is posted (s: units kept).
asio::awaitable<std::vector<NormalizedStockItem>>
read_catalogue(const ProgressCallback &cb, const PageReader &next_page, const UnitReader &units_of);

/// The progress messages of the stock read.
void post_catalogue_start(const ProgressCallback &cb);
void post_catalogue_page(const ProgressCallback &cb, std::size_t products, std::size_t units);

/// Whether a unit is sold at all: units whose price is not above 0 are never returned.
inline bool priced(const NormalizedStockItem &s) { return s.price > 0; }

/// Stock the platform counts: `quantity` units, not unlimited.
void set_counted_stock(NormalizedStockItem &s, std::int64_t quantity);
/// Stock the platform does not manage: 99999 and unlimited when sold as available, else 0.
void set_unmanaged_stock(NormalizedStockItem &s, bool sold_as_available);

/// The fixed answers of a platform's connection test.
struct ConnectionTestAnswers {
    /// The platform's name in "Resposta inesperada do <name> (HTTP <status>).".
    std::string_view platform_name;
    /// The message of each credential status and of 404.
    std::vector<std::pair<int, std::string_view>> refusals;
};

/// The account label of a 200 answer.
using AccountLabel = std::function<std::optional<std::string>(const net::Response &)>;

/// One GET of `url` without retry through a fresh client with the time limit `timeout_s`:
/// 200 gives "Credenciais validas." and `label`; the refusals their messages; any other status
/// the unexpected-answer message; a client error "Erro de rede ao validar credenciais: " and
/// its description. A time-out is not caught.
asio::awaitable<ConnectionTestResult> test_connection_once(std::string url, net::HeaderList headers,
                                                           int timeout_s,
                                                           const ConnectionTestAnswers &answers,
                                                           const AccountLabel &label);

} // namespace morvelta::connectors::detail
