/*
 * Supplies the reading machinery that connectors plug their endpoints into: page loops that turn
 * callbacks into normalised records, and a session that sends the requests behind those callbacks.
 * A connector opens a session with open_session, captures it in its page, chunk and unit readers,
 * and hands these to read_orders, read_details or read_catalogue, which do the looping, caching
 * and progress messages. The order cache belongs to the caller and is what lets read_details
 * answer ids that read_orders already brought. Refused credentials throw out of the session, while
 * other lasting failures throw from read and body but come back as an empty result from item.
 * test_connection_once stands apart, with its own client and a single request.
 */
#include "connectors/detail/rest_common.h"

#include "common/credential_rules.h"
#include "common/errors.h"
#include "common/text.h"
#include "model/json_fields.h"
#include "net/http_utils.h"
#include "net/retry.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <charconv>
#include <unordered_set>

namespace morvelta::connectors::detail {

std::string store_address(std::string address) {
    address = trim(address);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

std::string utc_stamp(std::string_view text) {
    // "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS", fractions allowed, nothing after them
    const auto digits = [&](std::size_t from, std::size_t n) {
        // The bounds test on each character lets this be called with a range that runs past the
        // end of the text.
        for (std::size_t i = from; i < from + n; ++i)
            if (i >= text.size() || text[i] < '0' || text[i] > '9')
                return false;
        return true;
    };
    // The size test must stay first, because text[4] to text[16] are then indexed without a check
    // of their own. Only the shape is tested, so a month of 99 passes.
    const bool shape = text.size() >= 19 && digits(0, 4) && text[4] == '-' && digits(5, 2) &&
                       text[7] == '-' && digits(8, 2) && (text[10] == ' ' || text[10] == 'T') &&
                       digits(11, 2) && text[13] == ':' && digits(14, 2) && text[16] == ':' &&
                       digits(17, 2);
    if (!shape)
        return std::string(text);
    std::size_t end = 19;
    // "2024-03-10 15:00:00.123" moves `end` from 19 to 23, the whole length, and gets its "Z";
    // "2024-03-10 15:00:00-03:00" leaves it at 19 of 25 and comes back as it was.
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
    }
    if (end != text.size())
        return std::string(text); // an offset or a zone already says which time it is
    std::string out(text);
    out[10] = 'T';
    return out + "Z";
}

std::string full_name(const Json &first, const Json &last) {
    // The trim also takes away the joining blank when one part is empty, so "Ana" without a last
    // name stays "Ana".
    return trim(json_text(first) + " " + json_text(last));
}

std::string join_ids(const std::vector<std::string> &ids) {
    std::string out;
    // Each id is escaped before it is joined, so the separating commas stay bare.
    for (const auto &id : ids)
        out += (out.empty() ? "" : ",") + net::url_escape(id);
    return out;
}

net::ClientOptions one_request_at_a_time() {
    net::ClientOptions o;
    o.max_connections = Session::MAX_CONNECTIONS;
    o.max_in_flight = 1;
    return o;
}

std::string _normalize_status(const StatusMap &map, std::string_view s) {
    // The map's transparent comparator takes the string_view directly. The match is exact, so a
    // different letter case ends up as "other".
    auto it = map.find(s);
    return it == map.end() ? "other" : it->second;
}

// The refusal is only stored here: opening a session on a refused address succeeds, and its first
// read throws.
Session::Session(std::string platform, net::HeaderList headers, int timeout_s, ProgressCallback cb,
                 std::optional<std::string> refusal)
    : m_platform(std::move(platform)), m_headers(std::move(headers)), m_timeout_s(timeout_s),
      m_cb(ensure_cb(std::move(cb))), m_refusal(std::move(refusal)) {}

Session open_session(const RestConnector &connector, ProgressCallback cb) {
    // Headers, time limit and refusal are taken once, so a later change to the connector does not
    // reach a session already open.
    return Session(std::string(connector.platform()), connector.request_headers(),
                   connector.timeout_s, std::move(cb), connector.address_refusal());
}

namespace {

// What an item read gives up with: the status of its last answer (0 when it got none).
struct ItemFailed {
    int status = 0;
};

// `fail` leaves the retry loop by throwing, and the exception type tells the two outcomes apart:
// refused credentials pass through Session::item and end the operation, while ItemFailed is caught
// there and costs only that item.
net::RetryPolicy item_policy(const std::string &platform) {
    net::RetryPolicy p;
    p.max_attempts = Session::ITEM_ATTEMPTS;
    p.message = net::every_third_attempt_messages("Limite de requisicoes", "API instavel");
    p.fail = [platform](const net::RetryFailure &f) {
        if (refuses_credentials(f.status))
            throw CredenciaisRecusadasError(platform, f.status);
        throw ItemFailed{f.status};
    };
    return p;
}

} // namespace

net::HttpClient &Session::client() { return *m_client; }

asio::awaitable<std::pair<Json, net::Headers>> Session::read(std::string url, std::string label,
                                                             std::optional<int> max_attempts) {
    // Checked before the client exists, so a refused address gets no connection and no
    // credentials.
    if (m_refusal)
        throw ValidationError(*m_refusal);
    // The executor can only be awaited inside a coroutine, so the client is made here rather than
    // in the constructor; later reads reuse it.
    if (!m_client)
        m_client.emplace(co_await asio::this_coro::executor, one_request_at_a_time());
    try {
        co_return co_await net::get_json_retry(client(), std::move(url), m_headers, m_timeout_s,
                                               m_cb, std::move(label), net::OK_200, max_attempts);
    } catch (const net::PermanentAPIError &e) {
        // Other permanent errors go on unchanged, with their own status and text.
        if (!refuses_credentials(e.status))
            throw;
        throw CredenciaisRecusadasError(m_platform, e.status);
    }
}

asio::awaitable<std::optional<Json>> Session::item(std::string url, std::string label,
                                                   int &status) {
    if (m_refusal)
        throw ValidationError(*m_refusal);
    if (!m_client)
        m_client.emplace(co_await asio::this_coro::executor, one_request_at_a_time());
    // Stays empty when the loop gave up, which is how the code after the try tells failure from an
    // answer.
    std::optional<net::Response> r;
    try {
        r = co_await net::retry_get(client(),
                                    net::get_request(std::move(url), m_headers, m_timeout_s), m_cb,
                                    std::move(label), net::OK_200, item_policy(m_platform));
    } catch (const ItemFailed &f) {
        status = f.status;
    }
    if (!r)
        co_return std::nullopt;
    status = r->status;
    co_return net::parse_json_body(r->body);
}

asio::awaitable<Json> Session::body(std::string url, std::string label,
                                    std::optional<int> max_attempts) {
    auto res = co_await read(std::move(url), std::move(label), max_attempts);
    co_return std::move(res.first);
}

asio::awaitable<std::vector<NormalizedOrder>>
read_orders(OrderCache &cache, std::string_view id_key, const ProgressCallback &cb,
            const PageReader &next_page, NormalizedOrder (*normalize)(const Json &order)) {
    std::vector<Json> raw;
    for (int n = 1;; ++n) {
        Page page = co_await next_page(n);
        if (page.ended)
            break;
        for (auto &o : page.entries) {
            // The cache gets a copy before the move below empties `o`. An id met twice replaces
            // its cache entry, but both orders stay in `raw` and in the result.
            cache.insert_or_assign(json_text(json_get(o, id_key)), o);
            raw.push_back(std::move(o));
        }
        cb(std::to_string(raw.size()) + " pedidos extraidos...", std::nullopt);
        if (!page.more)
            break;
    }
    // Normalising waits for the last page. If a page throws, nothing is returned, yet the orders
    // of earlier pages remain in the cache.
    std::vector<NormalizedOrder> out;
    out.reserve(raw.size());
    for (const auto &o : raw)
        out.push_back(normalize(o));
    co_return out;
}

asio::awaitable<NormalizedDetails>
read_details(OrderCache &cache, std::string_view id_key, const std::vector<std::string> &order_ids,
             std::size_t chunk_size, const ProgressCallback &cb, const ChunkReader &read_chunk,
             NormalizedOrderDetail (*normalize)(const Json &order)) {
    std::vector<std::string> missing;
    // Holds views into `order_ids`, which must stay unchanged meanwhile. With ids 7, 8, 7, 9 and 8
    // already cached, `missing` becomes 7, 9.
    std::unordered_set<std::string_view> asked;
    for (const auto &id : order_ids)
        if (!cache.count(id) && asked.insert(id).second)
            missing.push_back(id);
    // `chunk_size` must be above 0 or `i` would never advance. For 120 ids in chunks of 50, `end`
    // is 50, 100 and then 120.
    for (std::size_t i = 0; i < missing.size(); i += chunk_size) {
        const auto first = missing.begin() + static_cast<std::ptrdiff_t>(i);
        const std::size_t end = std::min(missing.size(), i + chunk_size);
        const std::vector<std::string> chunk(first,
                                             missing.begin() + static_cast<std::ptrdiff_t>(end));
        for (auto &o : co_await read_chunk(chunk)) {
            // The id is read before `o` is moved away. It comes from the answer, not from the
            // request, so an order is cached under the id it states.
            std::string id = json_text(json_get(o, id_key));
            cache.insert_or_assign(std::move(id), std::move(o));
        }
        // `end` counts ids asked for, not orders received, so the message reaches m/m even when
        // some went unanswered; missing_details counts those.
        cb("Detalhes: " + std::to_string(end) + "/" + std::to_string(missing.size()) +
               " pedidos...",
           std::nullopt);
    }
    NormalizedDetails out;
    for (const auto &id : order_ids)
        if (auto it = cache.find(id); it != cache.end())
            out.insert_or_assign(id, normalize(it->second));
    co_return out;
}

std::int64_t missing_details(const std::vector<std::string> &order_ids,
                             const NormalizedDetails &details) {
    // The set makes a repeated id count once: ids 7, 7, 9 with details for 7 alone give 1.
    std::unordered_set<std::string_view> asked(order_ids.begin(), order_ids.end());
    std::int64_t missing = 0;
    for (const auto &id : asked)
        if (!details.contains(std::string(id)))
            ++missing;
    return missing;
}

std::int64_t header_count(const net::Headers &headers, std::string_view name) {
    const auto value = headers.get_joined(name);
    if (!value)
        return 0;
    const std::string text = trim(*value);
    std::int64_t n = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "12abc", a negative value and one too large for 64 bits all
    // give 0.
    return err == std::errc{} && end == text.data() + text.size() && n >= 0 ? n : 0;
}

void post_catalogue_start(const ProgressCallback &cb) { cb("Buscando catalogo...", std::nullopt); }

void post_catalogue_page(const ProgressCallback &cb, std::size_t products, std::size_t units) {
    cb(std::to_string(products) + " produtos | " + std::to_string(units) + " SKUs...",
       std::nullopt);
}

asio::awaitable<std::vector<NormalizedStockItem>> read_catalogue(const ProgressCallback &cb,
                                                                 const PageReader &next_page,
                                                                 const UnitReader &units_of) {
    post_catalogue_start(cb);
    std::vector<NormalizedStockItem> out;
    std::size_t products = 0;
    for (int n = 1;; ++n) {
        const Page page = co_await next_page(n);
        if (page.ended)
            break;
        for (const auto &p : page.entries) {
            // Counted before its units are read, so a product whose units are all dropped for lack
            // of a price still shows in the message.
            ++products;
            for (auto &s : co_await units_of(p))
                if (priced(s))
                    out.push_back(std::move(s));
        }
        post_catalogue_page(cb, products, out.size());
        if (!page.more)
            break;
    }
    co_return out;
}

// This and set_unmanaged_stock write both fields, so a later call fully replaces an earlier one,
// such as a provisional 0.
void set_counted_stock(NormalizedStockItem &s, std::int64_t quantity) {
    s.quantity = quantity;
    s.unlimited = false;
}

void set_unmanaged_stock(NormalizedStockItem &s, bool sold_as_available) {
    s.unlimited = sold_as_available;
    s.quantity = sold_as_available ? UNLIMITED_QTY : 0;
}

ConnectionTestResult network_failure(const std::string &description) {
    ConnectionTestResult result;
    result.ok = false;
    result.message = "Erro de rede ao validar credenciais: " + description;
    return result;
}

std::optional<std::string> refuse_insecure_address(std::string_view address,
                                                   std::string_view bare_scheme,
                                                   std::string_view message) {
    if (store_address_fault(address, bare_scheme) == AddressFault::None)
        return std::nullopt;
    return std::string(message);
}

// `label` is a reference used after the request, so the caller must keep it alive until the await
// ends.
asio::awaitable<ConnectionTestResult> test_connection_once(ConnectionTest test,
                                                           const AccountLabel &label) {
    if (test.refusal) {
        ConnectionTestResult refused;
        refused.ok = false;
        refused.message = *test.refusal;
        co_return refused;
    }
    net::HttpClient client(co_await asio::this_coro::executor, one_request_at_a_time());
    net::Response r;
    std::optional<std::string> failure;
    try {
        r = co_await client.get(std::move(test.url), std::move(test.headers), test.timeout_s);
    } catch (const net::HttpTransportError &e) {
        failure = e.what();
    } catch (const net::HttpTimeoutError &e) {
        if (!test.timeout_is_network_error)
            throw;
        failure = e.what();
    }
    if (failure)
        co_return network_failure(*failure);
    ConnectionTestResult result;
    result.ok = false;
    // The order of the checks decides: a status listed as valid wins over the credentials refusal,
    // and that wins over an entry for 401 or 403 in `refusals`.
    if (std::find(test.valid.begin(), test.valid.end(), r.status) != test.valid.end()) {
        result.ok = true;
        result.message = "Credenciais validas.";
        result.account_label = label(r);
        co_return result;
    }
    if (refuses_credentials(r.status)) {
        result.message = credenciais_recusadas(test.platform, r.status);
        co_return result;
    }
    for (const auto &[status, message] : test.refusals)
        if (status == r.status) {
            result.message = std::string(message);
            co_return result;
        }
    result.message = std::string(test.unexpected) + " (HTTP " + std::to_string(r.status) + ").";
    co_return result;
}

} // namespace morvelta::connectors::detail
