#include "net/fan_out.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "vtex/client.h"
#include "vtex/detail/read.h"
#include "vtex/parse.h"

#include <asio/this_coro.hpp>
#include <set>

namespace morvelta::vtex {

using detail::post;

asio::awaitable<std::unordered_map<std::string, std::string>>
vtex_master_data_emails(VtexAccess access, std::vector<std::string> user_ids, ProgressCallback cb,
                        double pct_start, double pct_end, std::vector<std::string> *failed_users) {
    std::set<std::string> distinct;
    for (auto &id : user_ids)
        if (!id.empty())
            distinct.insert(std::move(id));
    const std::vector<std::string> ids(distinct.begin(), distinct.end());
    const std::size_t n = ids.size();
    const std::string of_n = std::to_string(n) + "/" + std::to_string(n);

    std::unordered_map<std::string, std::string> emails;
    if (n == 0) {
        post(cb, "Emails (Master Data): 0/0", pct_end);
        co_return emails;
    }

    const std::string base = vtex_base_url(access.account, access.base_url_template);
    auto headers = vtex_headers(access);
    headers.emplace_back("REST-Range", "resources=0-1");

    std::size_t failures = 0, done = 0;
    {
        net::HttpClient client(co_await asio::this_coro::executor,
                               detail::pool(detail::EMAILS_POOL));
        simdjson::dom::parser parser;
        co_await net::fan_out(
            n, detail::readers_for(detail::EMAILS_POOL.in_flight),
            [&](std::size_t i) -> asio::awaitable<void> {
                const std::string &id = ids[i];
                const std::string label = "email " + id;
                try {
                    auto r = co_await detail::vtex_get(
                        client, base, headers,
                        "/api/dataentities/CL/search?_fields=email&_where=userId=" +
                            net::url_escape(id),
                        cb, label, detail::CUSTOMER_EMAIL);
                    if (auto email = parse_email_answer(detail::parse_answer(parser, r, label)))
                        emails[id] = std::move(*email);
                } catch (const VtexPermanentError &e) {
                    if (e.exhausted_retries) {
                        ++failures;
                        if (failed_users)
                            failed_users->push_back(id);
                    }
                }
                ++done;
                if (done % 25 == 0)
                    post(cb, detail::count_msg("Emails (Master Data): ", done, n),
                         pct_start + static_cast<double>(done) / static_cast<double>(n) *
                                         (pct_end - pct_start));
            });
    }

    if (failures > 0)
        post(cb,
             "Emails (Master Data): " + of_n + " \u2014 " + std::to_string(failures) +
                 " usuario(s) sem e-mail real por erro persistente (fica mascarado)",
             pct_end);
    else
        post(cb, "Emails (Master Data): " + of_n, pct_end);
    co_return emails;
}

void apply_real_emails(LegacyDetails &details,
                       const std::unordered_map<std::string, std::string> &emails) {
    for (auto &[id, d] : details) {
        if (d.user_id.empty())
            continue; // no customer to look up
        auto it = emails.find(d.user_id);
        if (it != emails.end() && !it->second.empty())
            d.email = it->second;
    }
}

} // namespace morvelta::vtex
