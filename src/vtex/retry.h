#pragma once
// The VTEX client's retrying reads: net's retry loop (net/retry.h) with an optional attempt
// limit, a readable error detail, its own failure type and the VTEX wording of the throttling
// and instability messages.

#include "common/progress.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "net/retry.h"

#include <asio/awaitable.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace morvelta::vtex {

/// Attempt limit of reads of one item each (variations of one product, e-mail of one
/// customer, inventory of one SKU).
inline constexpr int MAX_TENTATIVAS_ITEM = 6;

/// Failure of _get_json_retry. `status` is 0 when the last attempt got no answer. Message:
/// "HTTP <status>", then ": <detail>" when the detail is not empty, then
/// " (limite de tentativas esgotado)" when `exhausted_retries`.
class VtexPermanentError : public std::runtime_error {
  public:
    VtexPermanentError(int status, std::string detail = "", bool exhausted_retries = false);
    int status;
    std::string detail;
    bool exhausted_retries;
};

/// Same behaviour as net::sleep_checking_cancel.
asio::awaitable<void> _sleep_checando_cancelamento(double segundos, ProgressCallback cb = {});

/// The policy of the VTEX reads: 401/403 throw CredenciaisRecusadasError; other permanent statuses
/// and an exhausted limit throw VtexPermanentError (with _extrair_detalhe_erro's detail, or the
/// HTTP client's description when there was no answer); messages as get_json_retry's with the VTEX
/// wording.
net::RetryPolicy vtex_retry_policy(std::optional<int> max_attempts = std::nullopt);

/// The body parsed as JSON (null for an empty body). Like net::get_json_retry, but: a
/// permanent status (400/404) throws VtexPermanentError with _extrair_detalhe_erro's
/// detail, and 401/403 CredenciaisRecusadasError (common/credential_rules.h), which no reader
/// skips; with `max_attempts`, a non-success answer, time-out or network error on attempt
/// `max_attempts` or later throws VtexPermanentError with `exhausted_retries` true (status 0
/// and the error's description for a time-out or network error) instead of waiting.
asio::awaitable<net::Json> _get_json_retry(net::HttpClient &client, std::string url,
                                           net::HeaderList headers, double timeout_s = 30,
                                           ProgressCallback cb = {}, std::string label = "",
                                           std::set<int> ok_status = net::OK_200,
                                           std::optional<int> max_attempts = std::nullopt);

/// The same loop, returning the final success Response unparsed (parse `body` with simdjson
/// where the answers are large: order details).
asio::awaitable<net::Response> _get_body_retry(net::HttpClient &client, std::string url,
                                               net::HeaderList headers, double timeout_s = 30,
                                               ProgressCallback cb = {}, std::string label = "",
                                               std::set<int> ok_status = net::OK_200,
                                               std::optional<int> max_attempts = std::nullopt);

/// The readable reason of an error answer: the percent-decoded `x-vtex-error-message` header
/// when present and not empty, else the body's first 200 characters (UTF-8; invalid bytes
/// read as U+FFFD).
std::string _extrair_detalhe_erro(const net::Response &response);

} // namespace morvelta::vtex
