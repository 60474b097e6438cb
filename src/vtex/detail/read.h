#pragma once
// One VTEX read: the retrying GET of net/vtex_retry.h and the answer parsed by simdjson.

#include "common/progress.h"
#include "net/http_client.h"
#include "vtex/host.h"

#include <asio/awaitable.hpp>
#include <simdjson.h>

#include <optional>
#include <set>
#include <string>

namespace morvelta::vtex::detail {

/// The body of `r` parsed into `parser` (an empty body reads as null). The element lives until
/// the parser's next parse. Throws std::runtime_error naming `label` when it is not JSON.
simdjson::dom::element parse_answer(simdjson::dom::parser& parser, const net::Response& r,
                                    const std::string& label);

// Plain fields only: GCC 12 cannot keep an initializer_list inside a coroutine frame.
struct ReadSpec {
    double timeout_s;
    std::string label;
    bool partial_ok = false; // 206 is a success too
    std::optional<int> max_attempts;
};

/// GET `path` (after the account's base address) with the VTEX headers (plus `extra`) through
/// the VTEX retry loop; returns the success answer.
asio::awaitable<net::Response> vtex_get(net::HttpClient& client, const std::string& base,
                                        const net::HeaderList& headers, const std::string& path,
                                        const ProgressCallback& cb, ReadSpec spec);

/// "first; second; ..." of the first five, then " e mais N" when there are more.
std::string summary_of_failures(const std::vector<std::string>& items);

/// "<head><done>/<n>", the progress counters of the fan-outs.
inline std::string count_msg(const char* head, std::size_t done, std::size_t n) {
    return head + std::to_string(done) + "/" + std::to_string(n);
}

inline void post(const ProgressCallback& cb, std::string msg, std::optional<double> pct) {
    cb(std::move(msg), pct);
}

} // namespace morvelta::vtex::detail
