/*
 * Puts the VTEX flavour on the shared retry loop: it selects the policy family, words the
 * permanent error and draws a readable detail from a failed response. The JSON read builds on the
 * body read, which hands its arguments to the loop; parsing comes after the loop has ended, so a
 * malformed body is not retried.
 */
#include "net/vtex_retry.h"

#include "net/detail/retry_loop.h"

namespace morvelta::net {

namespace {

// For example, 503 with detail "x" after the last attempt gives "HTTP 503: x (limite de tentativas
// esgotado)".
std::string vtex_message(int status, const std::string &detail, bool exhausted) {
    std::string m = "HTTP " + std::to_string(status);
    if (!detail.empty())
        m += ": " + detail;
    if (exhausted)
        m += " (limite de tentativas esgotado)";
    return m;
}

} // namespace

// The base class is initialised first, so the message is built from `detail` before it is moved
// into the member.
_VtexPermanentError::_VtexPermanentError(int status, std::string detail, bool exhausted_retries)
    : std::runtime_error(vtex_message(status, detail, exhausted_retries)), status(status),
      detail(std::move(detail)), exhausted_retries(exhausted_retries) {}

asio::awaitable<void> _sleep_checando_cancelamento(double segundos, ProgressCallback cb) {
    co_await sleep_checking_cancel(segundos, std::move(cb));
}

asio::awaitable<Response> _get_body_retry(HttpClient &client, std::string url, HeaderList headers,
                                          double timeout_s, ProgressCallback cb, std::string label,
                                          std::set<int> ok_status,
                                          std::optional<int> max_attempts) {
    // Not a coroutine: the retry loop takes the arguments over.
    detail::RetryPolicy policy;
    policy.family = detail::RetryFamily::Vtex;
    policy.max_attempts = max_attempts;
    return detail::retry_get(client,
                             detail::get_request(std::move(url), std::move(headers), timeout_s),
                             std::move(cb), std::move(label), std::move(ok_status), policy);
}

asio::awaitable<Json> _get_json_retry(HttpClient &client, std::string url, HeaderList headers,
                                      double timeout_s, ProgressCallback cb, std::string label,
                                      std::set<int> ok_status, std::optional<int> max_attempts) {
    Response r = co_await _get_body_retry(client, std::move(url), std::move(headers), timeout_s,
                                          std::move(cb), std::move(label), std::move(ok_status),
                                          max_attempts);
    co_return parse_json_body(r.body);
}

std::string _extrair_detalhe_erro(const Response &response) {
    // A non-empty header wins over the body. Percent-decoding can yield bytes that are not valid
    // UTF-8, so the repair comes after it.
    if (auto h = response.headers.get("x-vtex-error-message"); h && !h->empty())
        return detail::utf8_repair(percent_decode(*h));
    // Repaired before it is cut, so the prefix is taken from valid text.
    return detail::utf8_prefix(detail::utf8_repair(response.body), 200);
}

} // namespace morvelta::net
