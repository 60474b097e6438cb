#include "net/retry.h"

#include "common/rounding.h"
#include "net/http_utils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace morvelta::net {

namespace {

constexpr double MAX_DELAY_S = 60.0;

struct RetryCall {
    Request req;
    ProgressCallback cb;
    std::string label;
    std::set<int> ok_status;
    RetryPolicy policy;
};

[[noreturn]] void give_up(const RetryPolicy &policy, const RetryFailure &f) {
    if (policy.fail)
        policy.fail(f);
    throw PermanentAPIError(f.status);
}

// Plain functions, so that no braced temporary is built in the coroutine's body.
[[noreturn]] void give_up_on_answer(const RetryPolicy &policy, const Response &r, bool exhausted) {
    RetryFailure f;
    f.status = r.status;
    f.response = &r;
    f.exhausted = exhausted;
    give_up(policy, f);
}

[[noreturn]] void give_up_on_error(const RetryPolicy &policy, std::string error) {
    RetryFailure f;
    f.error = std::move(error);
    f.exhausted = true;
    give_up(policy, f);
}

asio::awaitable<Response> retry_loop(HttpClient &client, std::unique_ptr<RetryCall> call) {
    const Request &req = call->req;
    const ProgressCallback &cb = call->cb;
    const RetryPolicy &policy = call->policy;
    auto limit_reached = [&](int attempt) {
        return policy.max_attempts && attempt >= *policy.max_attempts;
    };
    auto post = [&](const RetryWait &w) {
        if (!cb || !policy.message)
            return;
        if (auto text = policy.message(w))
            cb(std::move(*text), std::nullopt);
    };

    double delay = 1.0;
    int attempt = 0;
    for (;;) {
        ++attempt;
        std::optional<Response> resp;
        std::string error_text;
        try {
            resp = co_await client.request(req);
        } catch (const HttpHostNotResolvedError &e) {
            throw HostNotResolvedError(e.host());
        } catch (const HttpError &e) {
            error_text = e.what();
        }

        RetryWait w;
        w.attempt = attempt;
        w.wait_s = delay;
        w.label = call->label;
        if (!resp) {
            if (limit_reached(attempt))
                give_up_on_error(policy, std::move(error_text));
            w.cause = RetryCause::Network;
        } else {
            const int status = resp->status;
            if (call->ok_status.count(status))
                co_return std::move(*resp);
            if (policy.permanent && policy.permanent(status))
                give_up_on_answer(policy, *resp, false);
            if (limit_reached(attempt))
                give_up_on_answer(policy, *resp, true);
            w.status = status;
            if (status == 429) {
                w.cause = RetryCause::Throttled;
                if (auto ra = resp->headers.get("Retry-After"))
                    if (auto secs = retry_after_seconds(*ra); secs && *secs > delay)
                        w.wait_s = *secs;
            } else {
                w.cause =
                    is_unstable_status(status) ? RetryCause::Unstable : RetryCause::Unexpected;
            }
        }
        post(w);
        co_await sleep_checking_cancel(w.wait_s, cb);
        delay = std::min(2 * delay, MAX_DELAY_S);
    }
}

} // namespace

HostNotResolvedError::HostNotResolvedError(const std::string &host)
    : ExpectedError("host_nao_encontrado",
                    "Nao foi possivel encontrar o endereco " + host +
                        ". Confira a conta ou o endereco da loja e a conexao com a internet."),
      m_host(host) {}

bool is_permanent_status(int status) {
    return status == 400 || status == 401 || status == 403 || status == 404;
}

bool is_unstable_status(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

std::function<std::optional<std::string>(const RetryWait &)>
every_third_attempt_messages(std::string throttled, std::string unstable) {
    return [throttled = std::move(throttled),
            unstable = std::move(unstable)](const RetryWait &w) -> std::optional<std::string> {
        const std::string label(w.label);
        if (w.cause == RetryCause::Throttled)
            return throttled + " (" + label + ") \u2014 aguardando " + whole_seconds(w.wait_s) +
                   "s e tentando de novo...";
        if (w.attempt % 3 != 0)
            return std::nullopt;
        const std::string tail = ") \u2014 tentativa " + std::to_string(w.attempt) +
                                 ", aguardando " + whole_seconds(w.wait_s) + "s...";
        switch (w.cause) {
        case RetryCause::Unstable:
            return unstable + " (HTTP " + std::to_string(w.status) + ", " + label + tail;
        case RetryCause::Unexpected:
            return "Resposta inesperada (HTTP " + std::to_string(w.status) + ", " + label + tail;
        default:
            return "Timeout/erro de rede (" + label + tail;
        }
    };
}

asio::awaitable<Response> retry_get(HttpClient &client, Request req, ProgressCallback cb,
                                    std::string label, std::set<int> ok_status,
                                    RetryPolicy policy) {
    auto call = std::make_unique<RetryCall>();
    call->req = std::move(req);
    call->cb = std::move(cb);
    call->label = std::move(label);
    call->ok_status = std::move(ok_status);
    call->policy = std::move(policy);
    return retry_loop(client, std::move(call));
}

Request get_request(std::string url, HeaderList headers, double timeout_s) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout_s = timeout_s;
    return r;
}

std::string whole_seconds(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", round_half_even(s));
    return buf;
}

std::optional<double> retry_after_seconds(std::string_view value) {
    // strtod also reads hexadecimal, which no server means here.
    if (value.find_first_of("xX") != std::string_view::npos)
        return std::nullopt;
    std::string v(value);
    const char *begin = v.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (*begin == '\0')
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    double d = std::strtod(begin, &end);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (end == begin || *end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace morvelta::net
