#pragma once
// The one retrying GET under every read of a platform API. It waits and tries again on 429,
// on 500/502/503/504, on any other status that is neither a success nor permanent, and on
// time-outs and network errors, with delays of 1, 2, 4 ... 60 s (a larger Retry-After honoured
// on 429) spent in sleep_checking_cancel. It gives up on the statuses its policy calls
// permanent, or when the policy's attempt limit runs out. A host name that does not resolve is
// never retried: waiting does not fix a mistyped account, so it throws HostNotResolvedError. The
// policy also carries the wording of the messages and the failure it throws, so each API client
// keeps its own: get_json_retry (net/http_utils.h) for the REST connectors, the VTEX client's reads
// in src/vtex/.

#include "common/errors.h"
#include "common/progress.h"
#include "net/http_client.h"

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvelta::net {

/// 400, 401, 403 and 404: the request is invalid or the resource does not exist.
bool is_permanent_status(int status);
/// 500, 502, 503 and 504: the platform is unstable for now.
bool is_unstable_status(int status);

/// The platform's host name did not resolve: the job ends at once with a message naming the
/// host (motivo "host_nao_encontrado").
class HostNotResolvedError : public ExpectedError {
  public:
    explicit HostNotResolvedError(const std::string &host);
    const std::string &host() const noexcept { return m_host; }

  private:
    std::string m_host;
};

/// What the loop is about to wait for.
enum class RetryCause {
    Throttled,  // 429
    Unstable,   // 500, 502, 503, 504
    Unexpected, // any other status that is neither a success nor permanent
    Network,    // a time-out of the attempt, or an error of the HTTP client
};

/// The wait about to begin, as the policy's message sees it.
struct RetryWait {
    RetryCause cause = RetryCause::Network;
    int status = 0;    // 0 for Network
    int attempt = 0;   // 1 for the first request
    double wait_s = 0; // the delay, or a larger Retry-After on 429
    std::string_view label;
};

/// Why the loop gives up.
struct RetryFailure {
    int status = 0;                     // 0 when the last attempt got no answer
    const Response *response = nullptr; // the last answer, when there was one
    std::string error;                  // the HTTP client's description, when there was none
    bool exhausted = false;             // the attempt limit ran out on a retried cause
};

struct RetryPolicy {
    /// The statuses that end the loop at once (success statuses are tested first).
    std::function<bool(int)> permanent = is_permanent_status;
    /// With a limit, a retried cause met on attempt `max_attempts` or later fails (with
    /// `exhausted`) instead of waiting.
    std::optional<int> max_attempts;
    /// The text posted to the callback (with no fraction) before a wait; nothing posts nothing.
    std::function<std::optional<std::string>(const RetryWait &)> message;
    /// Throws the policy's failure. When empty, or when it returns, the loop throws
    /// PermanentAPIError with the status.
    std::function<void(const RetryFailure &)> fail;
};

/// The messages of get_json_retry's discipline: every 429 as "<throttled> (<label>) — aguardando
/// <wait>s e tentando de novo...", and on every third attempt "<unstable> (HTTP <status>,
/// <label>) — tentativa <n>, aguardando <wait>s...", "Resposta inesperada (HTTP <status>,
/// <label>) — ..." or "Timeout/erro de rede (<label>) — ..." (seconds written whole).
std::function<std::optional<std::string>(const RetryWait &)>
every_third_attempt_messages(std::string throttled, std::string unstable);

/// GETs `req` until an answer whose status is in `ok_status` and returns it; see RetryPolicy
/// for when it gives up. Whatever `cb` throws (OperacaoCancelada) passes through. A plain
/// function: it moves its arguments to the heap before the coroutine starts, since GCC 12
/// miscopies braced aggregate temporaries passed by value to coroutines.
asio::awaitable<Response> retry_get(HttpClient &client, Request req, ProgressCallback cb,
                                    std::string label, std::set<int> ok_status, RetryPolicy policy);

/// A GET of `url` with `headers` and the time limit `timeout_s`.
Request get_request(std::string url, HeaderList headers, double timeout_s);

} // namespace morvelta::net
