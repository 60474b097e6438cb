#pragma once
// The VTEX client's twins of the retrying read: same loop as get_json_retry (net/http_utils.h)
// with an optional attempt limit, a readable error detail and the VTEX wording of the
// throttling and instability messages.

#include "common/progress.h"
#include "net/http_client.h"
#include "net/http_utils.h"

#include <asio/awaitable.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace morvelta::net {

/// Attempt limit of reads of one item each (variations of one product, e-mail of one
/// customer, inventory of one SKU).
inline constexpr int MAX_TENTATIVAS_ITEM = 6;

/// Failure of _get_json_retry. `status` is 0 when the last attempt got no answer. Message:
/// "HTTP <status>", then ": <detail>" when the detail is not empty, then
/// " (limite de tentativas esgotado)" when `exhausted_retries`.
class _VtexPermanentError : public std::runtime_error {
  public:
    _VtexPermanentError(int status, std::string detail = "", bool exhausted_retries = false);
    int status;
    std::string detail;
    bool exhausted_retries;
};

/// Same behaviour as sleep_checking_cancel.
asio::awaitable<void> _sleep_checando_cancelamento(double segundos, ProgressCallback cb = {});

/// The body parsed as JSON (null for an empty body). Like get_json_retry, but: a permanent
/// status (400/401/403/404) throws _VtexPermanentError with _extrair_detalhe_erro's detail;
/// with `max_attempts`, a non-success answer, time-out or network error on attempt
/// `max_attempts` or later throws _VtexPermanentError with `exhausted_retries` true (status 0
/// and the error's description for a time-out or network error) instead of waiting.
asio::awaitable<Json> _get_json_retry(HttpClient &client, std::string url, HeaderList headers,
                                      double timeout_s = 30, ProgressCallback cb = {},
                                      std::string label = "", std::set<int> ok_status = OK_200,
                                      std::optional<int> max_attempts = std::nullopt);

/// The same loop, returning the final success Response unparsed (parse `body` with simdjson
/// where the answers are large: order details).
asio::awaitable<Response> _get_body_retry(HttpClient &client, std::string url, HeaderList headers,
                                          double timeout_s = 30, ProgressCallback cb = {},
                                          std::string label = "", std::set<int> ok_status = OK_200,
                                          std::optional<int> max_attempts = std::nullopt);

/// The readable reason of an error answer: the percent-decoded `x-vtex-error-message` header
/// when present and not empty, else the body's first 200 characters (UTF-8; invalid bytes
/// read as U+FFFD).
std::string _extrair_detalhe_erro(const Response &response);

} // namespace morvelta::net
