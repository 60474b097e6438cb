#pragma once
// One VTEX read: the retrying GET of net/vtex_retry.h and the answer parsed by simdjson.

#include "common/progress.h"
#include "net/http_client.h"
#include "net/vtex_retry.h"
#include "vtex/host.h"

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

/// GET `path` (after the account's base address) with `headers` through the VTEX retry loop
/// (time limit `timeout_s` per attempt, `label` in messages, 206 a success too when
/// `partial_ok`, at most `max_attempts` when given); returns the success answer. Plain
/// parameters only: GCC 12 miscopies aggregate temporaries passed by value to coroutines.
asio::awaitable<net::Response> vtex_get(net::HttpClient &client, const std::string &base,
                                        const net::HeaderList &headers, const std::string &path,
                                        const ProgressCallback &cb, double timeout_s,
                                        std::string label, bool partial_ok = false,
                                        std::optional<int> max_attempts = std::nullopt);

/// Readers alive at once in a fan-out of one reader per item: ten times the requests in flight.
/// Readers waiting out a back-off keep their place, so the requests in flight stay at their limit
/// while many wait; bounding them keeps the memory of 100,000 readers out of the loop.
inline std::size_t readers_for(std::size_t in_flight) { return 10 * in_flight; }

/// Why an item's read ran out of attempts: the error's detail, or "HTTP <status>" without one.
std::string failure_reason(const net::_VtexPermanentError &e);

/// "first; second; ..." of the first five, then " e mais N" when there are more.
std::string summary_of_failures(const std::vector<std::string> &items);

/// "<head><done>/<n>", the progress counters of the fan-outs.
inline std::string count_msg(const char *head, std::size_t done, std::size_t n) {
    return head + std::to_string(done) + "/" + std::to_string(n);
}

/// The options of one operation's client: a pool of `connections`, at most `in_flight` transfers
/// at once, or the `shared` limit when given. (Built here, not braced in a coroutine body:
/// GCC 12 miscopies aggregate temporaries there.)
inline net::ClientOptions pool(int connections, int in_flight,
                               std::shared_ptr<net::AsyncLimit> shared = nullptr) {
    net::ClientOptions o;
    o.max_connections = connections;
    o.max_in_flight = in_flight;
    o.shared_limit = std::move(shared);
    return o;
}

inline void post(const ProgressCallback &cb, std::string msg, std::optional<double> pct) {
    cb(std::move(msg), pct);
}

} // namespace morvelta::vtex::detail
