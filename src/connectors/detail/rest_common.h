#pragma once
// What the connectors share: a read session that sends one request at a time through the retry
// loop, the status vocabulary lookup, the page loops over orders and catalogue with their
// progress messages, the order cache that answers details without a second read, the stock
// rules (units without a price are dropped, unmanaged stock is unlimited or out) and the
// one request of the connection test (the VTEX connector's too). Each connector keeps only its
// endpoints and mappings.

#include "common/progress.h"
#include "connectors/rest_connector.h"
#include "model/json.h"
#include "model/records.h"
#include "net/http_client.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

/// A platform's UTC time written without a zone ("2024-03-10 15:00:00", Magento's
/// `created_at`; "2024-03-10T15:00:00", WooCommerce's `date_created_gmt`) as an ISO 8601 UTC
/// time ("2024-03-10T15:00:00Z"), so that it reads as the same instant on any machine. A text
/// of another shape, or one that already carries its offset, is returned unchanged.
std::string utc_stamp(std::string_view text);

/// A buyer's name: the first and last names joined by a blank and trimmed; an absent or null
/// part counts as empty.
std::string full_name(const Json &first, const Json &last);

/// The ids percent-encoded and joined by "," (the form every platform's id filter takes).
std::string join_ids(const std::vector<std::string> &ids);

/// The requests of one operation: its own client (at most `MAX_CONNECTIONS` connections, one
/// request in flight, opened at the first read), the platform's headers, the connector's time
/// limit and the operation's callback; every read goes through get_json_retry with that
/// callback. The client closes with the session. A 401 or 403 on any read throws
/// CredenciaisRecusadasError for the session's platform, so the job says what to do.
class Session {
  public:
    static constexpr int MAX_CONNECTIONS = 10;

    /// `cb` empty means no messages.
    /// `refusal`: the connector's address_refusal, thrown as ValidationError by every read.
    Session(std::string platform, net::HeaderList headers, int timeout_s, ProgressCallback cb,
            std::optional<std::string> refusal = std::nullopt);

    /// One read: the body (null for an empty one) and the answer's headers; `max_attempts`
    /// bounds its retries (none: the discipline's own).
    asio::awaitable<std::pair<Json, net::Headers>>
    read(std::string url, std::string label, std::optional<int> max_attempts = std::nullopt);
    /// One read, body only.
    asio::awaitable<Json> body(std::string url, std::string label,
                               std::optional<int> max_attempts = std::nullopt);
    /// One read of one item among many (a stock batch, one SKU's stock): the same retries,
    /// but at most `ITEM_ATTEMPTS` attempts, so that an item the platform can never serve does
    /// not hold up the whole read. Nothing when the read failed for good (a status other than
    /// 401/403 that is not retried, or the attempts ran out); the status is then in `status`
    /// (0 when the last attempt got no answer).
    asio::awaitable<std::optional<Json>> item(std::string url, std::string label, int &status);
    /// The operation's callback (never empty).
    const ProgressCallback &cb() const { return m_cb; }

    static constexpr int ITEM_ATTEMPTS = 6;

  private:
    net::HttpClient &client();

    std::string m_platform;
    std::optional<net::HttpClient> m_client;
    net::HeaderList m_headers;
    int m_timeout_s;
    ProgressCallback m_cb;
    std::optional<std::string> m_refusal;
};

/// The session of one operation of `connector` reporting to `cb`: its headers, its time limit.
Session open_session(const RestConnector &connector, ProgressCallback cb);

/// The client options of every operation: at most `Session::MAX_CONNECTIONS` connections, one
/// request at a time.
net::ClientOptions one_request_at_a_time();

/// A platform's status word -> the connectors' vocabulary (STATUS_VOCABULARY).
using StatusMap = std::map<std::string, std::string, std::less<>>;

/// The vocabulary word of the platform's status `s` in `map`; "other" for a status it lacks.
std::string _normalize_status(const StatusMap &map, std::string_view s);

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

/// The distinct ids of `order_ids` that `details` lacks: reads that brought no order.
std::int64_t missing_details(const std::vector<std::string> &order_ids,
                             const NormalizedDetails &details);

/// The whole number in the answer header `name` (a list's total); 0 when absent or not a
/// number.
std::int64_t header_count(const net::Headers &headers, std::string_view name);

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

/// The one request of a platform's connection test and what its answers mean. 401 and 403
/// give credenciais_recusadas' text of `platform`, as the jobs' reads do.
struct ConnectionTest {
    std::string platform;
    std::string url;
    net::HeaderList headers;
    int timeout_s = DEFAULT_TIMEOUT_S;
    /// The statuses that prove the credentials.
    std::vector<int> valid = {200};
    /// The message of 404 (and of any other status the platform gives a meaning).
    std::vector<std::pair<int, std::string_view>> refusals;
    /// Any other status: this text, then " (HTTP <status>).".
    std::string_view unexpected;
    /// Whether a time-out is answered as a network error; when not, it escapes.
    bool timeout_is_network_error = false;
    /// The connector's address_refusal: answered as the test's message, with no request.
    std::optional<std::string> refusal;
};

/// The refusal of a store address that would carry credentials in clear: `message` when
/// `address` (read as `bare_scheme` without a scheme) is plain http to another host, or no http
/// address at all; the rule is the client form's (common/credential_rules.h).
std::optional<std::string> refuse_insecure_address(std::string_view address,
                                                   std::string_view bare_scheme,
                                                   std::string_view message);

/// The account label of a valid answer.
using AccountLabel = std::function<std::optional<std::string>(const net::Response &)>;

/// One GET of `test.url` without retry through a fresh client: a valid status gives
/// "Credenciais validas." and `label`; 401 and 403 the platform's refusal of the credentials;
/// the refusals their messages; any other status the
/// unexpected-answer message; a client error "Erro de rede ao validar credenciais: " and its
/// description.
asio::awaitable<ConnectionTestResult> test_connection_once(ConnectionTest test,
                                                           const AccountLabel &label);

/// The answer of a test that could not send its request: "Erro de rede ao validar
/// credenciais: " and `description`.
ConnectionTestResult network_failure(const std::string &description);

} // namespace morvelta::connectors::detail
