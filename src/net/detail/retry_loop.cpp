/*
 * Repeats a request until its status is accepted, sleeping between attempts with a doubling delay,
 * and holds the text helpers around that loop. retry_get packs its arguments into one heap object,
 * which the coroutine retry_loop then owns while it sends, judges the status, reports and sleeps.
 * The policy decides which failures end the loop and with which exception. retry_after_seconds
 * reads the pause the server asks for, and whole_seconds prints delays for the messages. The two
 * UTF-8 functions stand apart from the loop and work on plain strings.
 */
#include "net/detail/retry_loop.h"

#include "common/rounding.h"
#include "net/http_utils.h"
#include "net/vtex_retry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace morvelta::net::detail {

namespace {

// Caps the doubling delay only; a longer Retry-After is waited out in full.
constexpr double MAX_DELAY_S = 60.0;

bool is_permanent(int status) {
    return status == 400 || status == 401 || status == 403 || status == 404;
}

bool is_unstable(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

void post(const ProgressCallback &cb, std::string msg) {
    if (cb)
        cb(std::move(msg), std::nullopt);
}

} // namespace

namespace {

struct RetryCall {
    Request req;
    ProgressCallback cb;
    std::string label;
    std::set<int> ok_status;
    RetryPolicy policy;
};

// The coroutine frame owns `call`, so the references taken from it below stay valid across each
// suspension. `client` is only borrowed and must outlive the awaitable.
asio::awaitable<Response> retry_loop(HttpClient &client, std::unique_ptr<RetryCall> call) {
    const Request &req = call->req;
    const ProgressCallback &cb = call->cb;
    const std::string &label = call->label;
    const std::set<int> &ok_status = call->ok_status;
    const RetryPolicy &policy = call->policy;
    const bool vtex = policy.family == RetryFamily::Vtex;
    const std::string throttled =
        vtex ? "Limite de requisicoes da VTEX (" : "Limite de requisicoes (";
    const std::string unstable = vtex ? "VTEX instavel (HTTP " : "API instavel (HTTP ";
    // With max_attempts = 3 the third failed attempt throws instead of sleeping. Without a value,
    // or for the Generic family, there is no limit.
    auto limit_reached = [&](int attempt) {
        return vtex && policy.max_attempts && attempt >= *policy.max_attempts;
    };

    double delay = 1.0;
    int attempt = 0;
    for (;;) {
        ++attempt;
        std::optional<Response> resp;
        std::string error_text;
        try {
            // An HttpError is carried out of the handler as text because co_await is not allowed
            // inside a catch block. Exceptions of other types leave the loop at once.
            resp = co_await client.request(req);
        } catch (const HttpError &e) {
            error_text = e.what();
        }

        if (!resp) {
            if (limit_reached(attempt))
                throw _VtexPermanentError(0, error_text, true);
            // Only attempts 3, 6, 9 and so on are reported, so short hiccups stay silent. After 1
            // s and 2 s of sleep the first message announces 4 s.
            if (attempt % 3 == 0)
                post(cb, "Timeout/erro de rede (" + label + ") \u2014 tentativa " +
                             std::to_string(attempt) + ", aguardando " + whole_seconds(delay) +
                             "s...");
            co_await sleep_checking_cancel(delay, cb);
            // The sleeps run 1, 2, 4, 8, 16, 32, 60, 60 seconds.
            delay = std::min(2 * delay, MAX_DELAY_S);
            continue;
        }

        const int status = resp->status;
        // Tested before the failure classes, so a caller that lists 404 in ok_status gets that
        // response back instead of an exception.
        if (ok_status.count(status))
            co_return std::move(*resp);

        // For VTEX the attempt limit comes before the 429 branch, so a throttled last attempt
        // throws rather than sleeping once more.
        if (vtex) {
            if (is_permanent(status))
                throw _VtexPermanentError(status, _extrair_detalhe_erro(*resp));
            if (limit_reached(attempt))
                throw _VtexPermanentError(status, _extrair_detalhe_erro(*resp), true);
        }

        if (status == 429) {
            double wait = delay;
            if (auto ra = resp->headers.get("Retry-After")) {
                // The header can only lengthen the pause: with a delay of 4, "10" gives 10 and "2"
                // leaves 4.
                if (auto secs = retry_after_seconds(*ra); secs && *secs > delay)
                    wait = *secs;
            }
            post(cb, throttled + label + ") \u2014 aguardando " + whole_seconds(wait) +
                         "s e tentando de novo...");
            co_await sleep_checking_cancel(wait, cb);
        } else if (is_unstable(status)) {
            if (attempt % 3 == 0)
                post(cb, unstable + std::to_string(status) + ", " + label + ") \u2014 tentativa " +
                             std::to_string(attempt) + ", aguardando " + whole_seconds(delay) +
                             "s...");
            co_await sleep_checking_cancel(delay, cb);
        } else if (is_permanent(status)) {
            throw PermanentAPIError(status);
        } else {
            if (attempt % 3 == 0)
                post(cb, "Resposta inesperada (HTTP " + std::to_string(status) + ", " + label +
                             ") \u2014 tentativa " + std::to_string(attempt) + ", aguardando " +
                             whole_seconds(delay) + "s...");
            co_await sleep_checking_cancel(delay, cb);
        }
        // Doubles the base delay, not `wait`, so one long Retry-After does not stretch later
        // pauses.
        delay = std::min(2 * delay, MAX_DELAY_S);
    }
}

} // namespace

asio::awaitable<Response> retry_get(HttpClient &client, Request req, ProgressCallback cb,
                                    std::string label, std::set<int> ok_status,
                                    RetryPolicy policy) {
    auto call = std::make_unique<RetryCall>();
    call->req = std::move(req);
    call->cb = std::move(cb);
    call->label = std::move(label);
    call->ok_status = std::move(ok_status);
    call->policy = policy;
    return retry_loop(client, std::move(call));
}

Request get_request(std::string url, HeaderList headers, double timeout_s) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout_s = timeout_s;
    return r;
}

// Reads the lead byte to get the sequence length and the range of its second byte, then counts the
// bytes that fit. For E2 82 41 two bytes fit and 41 does not, so one U+FFFD replaces E2 82 and 41
// is read next as "A".
std::string utf8_repair(std::string_view s) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // values above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        // Bytes 80 to C1 and F5 to FF cannot start a sequence and are replaced one by one.
        if (len == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char b = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h)
                break;
        }
        if (k == len) {
            out.append(s.substr(i, len));
        } else {
            out += REPLACEMENT;
        }
        // k is at least 1 here, so the loop moves on, and the byte that broke the sequence is
        // examined again as a possible lead.
        i += k;
    }
    return out;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
    std::size_t count = 0, i = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    // A sequence cut off at the end of `s` would carry i past it.
    return std::string(s.substr(0, std::min(i, s.size())));
}

} // namespace morvelta::net::detail

namespace morvelta::net {

std::string whole_seconds(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", round_half_even(s));
    return buf;
}

// Accepts a plain number with blanks around it. An HTTP date or "12abc" leaves text after the
// number and gives nullopt, as do "inf" and "nan". A negative number is returned as it is;
// retry_loop ignores it because it is not above the delay.
std::optional<double> retry_after_seconds(std::string_view value) {
    // strtod also reads hexadecimal, which no server means here.
    if (value.find_first_of("xX") != std::string_view::npos)
        return std::nullopt;
    // strtod needs a terminating null, which a string_view does not promise.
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
