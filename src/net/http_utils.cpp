#include "net/http_utils.h"

#include "net/retry.h"
#include "net/time.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <curl/curl.h>
#include <memory>

namespace morvelta::net {

PermanentAPIError::PermanentAPIError(int status)
    : std::runtime_error("HTTP " + std::to_string(status)), status(status) {}

asio::awaitable<void> sleep_checking_cancel(double seconds, ProgressCallback cb) {
    auto ex = co_await asio::this_coro::executor;
    Sleeper &sleeper = sleeper_of(ex);
    if (seconds > 0)
        sleeper.wait_begins(seconds);
    double remaining = seconds;
    while (remaining > 0) {
        double step = std::min(1.0, remaining);
        co_await sleeper.sleep(Seconds(step));
        if (cb)
            cb(std::nullopt, std::nullopt);
        remaining -= step;
    }
}

asio::awaitable<Response> get_body_retry(HttpClient &client, std::string url, HeaderList headers,
                                         double timeout_s, ProgressCallback cb, std::string label,
                                         std::set<int> ok_status, std::optional<int> max_attempts) {
    // Not a coroutine: the retry loop takes the arguments over.
    RetryPolicy policy;
    policy.max_attempts = max_attempts;
    policy.message = every_third_attempt_messages("Limite de requisicoes", "API instavel");
    return retry_get(client, get_request(std::move(url), std::move(headers), timeout_s),
                     std::move(cb), std::move(label), std::move(ok_status), std::move(policy));
}

asio::awaitable<std::pair<Json, Headers>> get_json_retry(HttpClient &client, std::string url,
                                                         HeaderList headers, double timeout_s,
                                                         ProgressCallback cb, std::string label,
                                                         std::set<int> ok_status,
                                                         std::optional<int> max_attempts) {
    Response r = co_await get_body_retry(client, std::move(url), std::move(headers), timeout_s,
                                         std::move(cb), std::move(label), std::move(ok_status),
                                         max_attempts);
    Json body = parse_json_body(r.body);
    co_return std::pair<Json, Headers>{std::move(body), std::move(r.headers)};
}

Json parse_json_body(std::string_view body) {
    if (body.empty())
        return Json();
    return Json::parse(body.begin(), body.end());
}

// libcurl reads a length of 0 as "up to the first NUL", so an empty view (often the end of a
// longer text) never reaches it.
std::string url_escape(std::string_view s) {
    if (s.empty())
        return {};
    std::unique_ptr<char, decltype(&curl_free)> p(
        curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size())), curl_free);
    if (!p)
        throw std::bad_alloc();
    return p.get();
}

std::string percent_decode(std::string_view s) {
    if (s.empty())
        return {};
    int len = 0;
    std::unique_ptr<char, decltype(&curl_free)> p(
        curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &len), curl_free);
    if (!p)
        throw std::bad_alloc();
    return std::string(p.get(), static_cast<std::size_t>(len));
}

std::optional<std::string> query_param(std::string_view url, std::string_view key) {
    const auto q = url.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    const auto decode = [](std::string_view part) {
        std::string text(part);
        std::replace(text.begin(), text.end(), '+', ' ');
        return percent_decode(text);
    };
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (decode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string out;
    for (const auto &[k, v] : fields) {
        if (!out.empty())
            out += '&';
        out += url_escape(k);
        out += '=';
        out += url_escape(v);
    }
    return out;
}

} // namespace morvelta::net
