#include "vtex/retry.h"

#include "common/credential_rules.h"
#include "common/text.h"

namespace morvelta::vtex {

namespace {

std::string vtex_message(int status, const std::string &detail, bool exhausted) {
    std::string m = "HTTP " + std::to_string(status);
    if (!detail.empty())
        m += ": " + detail;
    if (exhausted)
        m += " (limite de tentativas esgotado)";
    return m;
}

} // namespace

VtexPermanentError::VtexPermanentError(int status, std::string detail, bool exhausted_retries)
    : std::runtime_error(vtex_message(status, detail, exhausted_retries)), status(status),
      detail(std::move(detail)), exhausted_retries(exhausted_retries) {}

asio::awaitable<void> _sleep_checando_cancelamento(double segundos, ProgressCallback cb) {
    co_await net::sleep_checking_cancel(segundos, std::move(cb));
}

net::RetryPolicy vtex_retry_policy(std::optional<int> max_attempts) {
    net::RetryPolicy policy;
    policy.max_attempts = max_attempts;
    policy.message =
        net::every_third_attempt_messages("Limite de requisicoes da VTEX", "VTEX instavel");
    policy.fail = [](const net::RetryFailure &f) {
        // A refused key or token ends the job whatever the read: skipped item by item, it
        // would leave a report of zeros that looks complete.
        if (refuses_credentials(f.status))
            throw CredenciaisRecusadasError("vtex", f.status);
        throw VtexPermanentError(
            f.status, f.response ? _extrair_detalhe_erro(*f.response) : f.error, f.exhausted);
    };
    return policy;
}

asio::awaitable<net::Response> _get_body_retry(net::HttpClient &client, std::string url,
                                               net::HeaderList headers, double timeout_s,
                                               ProgressCallback cb, std::string label,
                                               std::set<int> ok_status,
                                               std::optional<int> max_attempts) {
    // Not a coroutine: the retry loop takes the arguments over.
    return net::retry_get(client, net::get_request(std::move(url), std::move(headers), timeout_s),
                          std::move(cb), std::move(label), std::move(ok_status),
                          vtex_retry_policy(max_attempts));
}

asio::awaitable<net::Json> _get_json_retry(net::HttpClient &client, std::string url,
                                           net::HeaderList headers, double timeout_s,
                                           ProgressCallback cb, std::string label,
                                           std::set<int> ok_status,
                                           std::optional<int> max_attempts) {
    net::Response r = co_await _get_body_retry(client, std::move(url), std::move(headers),
                                               timeout_s, std::move(cb), std::move(label),
                                               std::move(ok_status), max_attempts);
    co_return net::parse_json_body(r.body);
}

std::string _extrair_detalhe_erro(const net::Response &response) {
    if (auto h = response.headers.get("x-vtex-error-message"); h && !h->empty())
        return utf8_repair(net::percent_decode(*h));
    return utf8_prefix(utf8_repair(response.body), 200);
}

} // namespace morvelta::vtex
