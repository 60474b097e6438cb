#pragma once
// The one retry loop behind get_json_retry and the VTEX twin _get_json_retry. The twins differ
// only by the policy: where permanent statuses are tested, the attempt limit, the failure type
// and the wording of two messages.

#include "common/progress.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <asio/awaitable.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvelta::net::detail {

enum class RetryFamily {
    Generic, // Shopify, WooCommerce, Magento: PermanentAPIError, no attempt limit
    Vtex,    // _VtexPermanentError with detail, optional attempt limit, VTEX wording
};

struct RetryPolicy {
    RetryFamily family = RetryFamily::Generic;
    std::optional<int> max_attempts; // Vtex only
};

/// GET until a status in `ok_status`; see get_json_retry and _get_json_retry for the rules.
/// A plain function: it moves its arguments to the heap before the coroutine starts, since
/// GCC 12 miscopies braced aggregate temporaries passed by value to coroutines.
asio::awaitable<Response> retry_get(HttpClient &client, Request req, ProgressCallback cb,
                                    std::string label, std::set<int> ok_status, RetryPolicy policy);

/// A GET of `url` with `headers` and the time limit `timeout_s`.
Request get_request(std::string url, HeaderList headers, double timeout_s);

// Public in net/http_utils.h; kept here under their first names for existing callers.
using net::retry_after_seconds;
using net::whole_seconds;

/// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_repair(std::string_view s);
/// The first `n` code points of valid UTF-8 `s`.
std::string utf8_prefix(std::string_view s, std::size_t n);

} // namespace morvelta::net::detail
