#pragma once
// One VTEX read: the retrying GET of vtex/retry.h and the answer parsed by simdjson.

#include "common/progress.h"
#include "net/http_client.h"
#include "vtex/host.h"
#include "vtex/retry.h"

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <simdjson.h>
#include <string>

namespace morvelta::vtex::detail {

/// The body of `r` parsed into `parser` (an empty body reads as null). The element lives until
/// the parser's next parse. Throws std::runtime_error naming `label` when it is not JSON.
simdjson::dom::element parse_answer(simdjson::dom::parser &parser, const net::Response &r,
                                    const std::string &label);

/// How one kind of read is made: the time limit of each attempt, whether 206 is a success
/// too, and the attempt limit (none: retried until the platform recovers or the job stops).
struct ReadKind {
    double timeout_s = 30;
    bool partial_ok = false;
    std::optional<int> max_attempts;
};

inline constexpr ReadKind ORDER_LIST_PAGE{.timeout_s = 45};
inline constexpr ReadKind ORDER_DETAIL{.timeout_s = 30};
inline constexpr ReadKind SKU_VARIATIONS{.timeout_s = 20, .max_attempts = MAX_TENTATIVAS_ITEM};
inline constexpr ReadKind CUSTOMER_EMAIL{
    .timeout_s = 20, .partial_ok = true, .max_attempts = MAX_TENTATIVAS_ITEM};
inline constexpr ReadKind CATALOGUE_PAGE{.timeout_s = 25, .partial_ok = true};
inline constexpr ReadKind SKU_INVENTORY{.timeout_s = 20, .max_attempts = MAX_TENTATIVAS_ITEM};

/// GET `path` (after the account's base address) with `headers` through the VTEX retry loop,
/// made as `kind` says, with `label` naming it in messages; returns the success answer. Ids in
/// `path` are escaped by the caller (net::url_escape), so each stays one segment or value.
asio::awaitable<net::Response> vtex_get(net::HttpClient &client, const std::string &base,
                                        const net::HeaderList &headers, const std::string &path,
                                        const ProgressCallback &cb, std::string label,
                                        const ReadKind &kind);

/// Readers alive at once in a fan-out of one reader per item: ten times the requests in flight.
/// Readers waiting out a back-off keep their place, so the requests in flight stay at their limit
/// while many wait; bounding them keeps the memory of 100,000 readers out of the loop.
inline std::size_t readers_for(std::size_t in_flight) { return 10 * in_flight; }

/// Why an item's read ran out of attempts: the error's detail, or "HTTP <status>" without one.
std::string failure_reason(const VtexPermanentError &e);

/// "first; second; ..." of the first five, then " e mais N" when there are more.
std::string summary_of_failures(const std::vector<std::string> &items);

/// "<head><done>/<n>", the progress counters of the fan-outs.
inline std::string count_msg(const char *head, std::size_t done, std::size_t n) {
    return head + std::to_string(done) + "/" + std::to_string(n);
}

/// The client of one operation: a pool of `connections` and at most `in_flight` transfers at
/// once (0: no limit of its own, so the shared one, or one per connection).
struct Pool {
    int connections;
    int in_flight = 0;
};

inline constexpr Pool ORDER_LIST_POOL{.connections = 15, .in_flight = 10};
inline constexpr Pool ORDER_DETAILS_POOL{.connections = 30, .in_flight = 25};
inline constexpr Pool VARIATIONS_POOL{.connections = 25, .in_flight = 20};
inline constexpr Pool EMAILS_POOL{.connections = 25, .in_flight = 20};
/// The stock read's two clients, the catalogue's and the inventory's, share one limit of
/// STOCK_IN_FLIGHT requests for the whole run.
inline constexpr Pool CATALOGUE_POOL{.connections = 25};
inline constexpr Pool INVENTORY_POOL{.connections = 30};
inline constexpr int STOCK_IN_FLIGHT = 20;

/// The options of a client made as `p` says, under the `shared` limit when given. (Built here,
/// not braced in a coroutine body: GCC 12 miscopies aggregate temporaries there.)
inline net::ClientOptions pool(const Pool &p, std::shared_ptr<net::AsyncLimit> shared = nullptr) {
    net::ClientOptions o;
    o.max_connections = p.connections;
    o.max_in_flight = p.in_flight;
    o.shared_limit = std::move(shared);
    return o;
}

inline void post(const ProgressCallback &cb, std::string msg, std::optional<double> pct) {
    cb(std::move(msg), pct);
}

} // namespace morvelta::vtex::detail
