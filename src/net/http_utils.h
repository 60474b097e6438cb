#pragma once
// The retrying JSON reads of platform APIs and the wait that pings the progress callback once
// a second. Shopify, WooCommerce and Magento read through get_json_retry; Google waits with
// sleep_checking_cancel. Both reads sit on the one retry loop of net/retry.h, as do the VTEX
// client's twins (src/vtex/retry.h).
//
// JSON here is nlohmann::ordered_json (the same type as morvelta::Json of model/json.h), so
// objects keep the order of the answer. Where bulk answers are parsed, use the *_body_retry
// reads and parse Response::body with simdjson (it has BODY_PADDING spare capacity).

#include "common/progress.h"
#include "net/http_client.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::net {

using Json = nlohmann::ordered_json;

/// Success-status sets to pass as `ok_status`: GCC 12 cannot compile a braced set ({200, 206})
/// inside a coroutine body, so callers in coroutines name one of these (or build theirs in a
/// plain function).
inline const std::set<int> OK_200{200};
inline const std::set<int> OK_200_206{200, 206};

/// A permanent answer (400, 401, 403, 404) of get_json_retry. Message "HTTP <status>".
class PermanentAPIError : public std::runtime_error {
  public:
    explicit PermanentAPIError(int status);
    int status;
};

/// Waits `seconds` in steps of at most one second with the loop's Sleeper, calling `cb` with
/// nothing after each step (a wait of 2.5 s pings after 1, 2 and 2.5 s; 0 returns at once).
/// Whatever `cb` throws (OperacaoCancelada) leaves the wait at once.
asio::awaitable<void> sleep_checking_cancel(double seconds, ProgressCallback cb = {});

/// GET `url` with `headers` through `client` until an answer in `ok_status` arrives, waiting
/// and retrying 429, 5xx, other statuses, time-outs and network errors without limit (delays
/// 1, 2, 4 ... 60 s, Retry-After honoured on 429, messages posted to `cb` naming `label`).
/// Returns (the body parsed as JSON whatever its content type, null for an empty body; the
/// response headers). Throws PermanentAPIError on 400/401/403/404, nlohmann::json::
/// parse_error when a success body is not JSON, and whatever `cb` throws. With `max_attempts`
/// a retried cause met on that attempt fails (as PermanentAPIError) instead of waiting.
asio::awaitable<std::pair<Json, Headers>>
get_json_retry(HttpClient &client, std::string url, HeaderList headers, double timeout_s = 30,
               ProgressCallback cb = {}, std::string label = "", std::set<int> ok_status = OK_200,
               std::optional<int> max_attempts = std::nullopt);

/// The same loop, returning the final success Response unparsed (status, headers, raw body).
asio::awaitable<Response> get_body_retry(HttpClient &client, std::string url, HeaderList headers,
                                         double timeout_s = 30, ProgressCallback cb = {},
                                         std::string label = "", std::set<int> ok_status = OK_200,
                                         std::optional<int> max_attempts = std::nullopt);

/// Seconds as the retry messages write them: the nearest whole number, a tie to the even one
/// (2.5 -> "2", 3.5 -> "4").
std::string whole_seconds(double s);

/// The seconds of a `Retry-After` value when it reads as a finite decimal number ("120",
/// "0.5"); nothing for an HTTP date or anything else.
std::optional<double> retry_after_seconds(std::string_view value);

/// `body` parsed as JSON; an empty body gives null. Throws nlohmann::json::parse_error.
Json parse_json_body(std::string_view body);

/// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string url_escape(std::string_view s);
/// Decodes %XX escapes ("+" stays "+").
std::string percent_decode(std::string_view s);
/// The value of the first parameter named `key` in the query string of `url` (what follows its
/// first "?", up to a "#"), decoded as browsers write query strings ("+" a blank, then %XX);
/// nothing when there is no such parameter. A parameter without "=" has an empty value.
std::optional<std::string> query_param(std::string_view url, std::string_view key);
/// "k1=v1&k2=v2" with keys and values escaped by url_escape, in the given order (an
/// application/x-www-form-urlencoded body or a query string).
std::string form_encode(const std::vector<std::pair<std::string, std::string>> &fields);

} // namespace morvelta::net
