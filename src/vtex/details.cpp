#include "common/progress_bands.h"
#include "net/fan_out.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "vtex/client.h"
#include "vtex/detail/read.h"
#include "vtex/order_analysis.h"
#include "vtex/parse.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <optional>
#include <set>

namespace morvelta::vtex {

using detail::post;

asio::awaitable<NormalizedDetails> vtex_order_details(VtexAccess access,
                                                      std::vector<std::string> order_ids,
                                                      ProgressCallback cb, std::int64_t *failed) {
    const std::string base = vtex_base_url(access.account, access.base_url_template);
    const auto headers = vtex_headers(access);
    const std::size_t n = order_ids.size();
    const double n_div = static_cast<double>(std::max<std::size_t>(n, 1));

    std::vector<std::optional<NormalizedOrderDetail>> built(n);
    std::vector<std::pair<std::string, int>> failures;
    std::size_t done = 0;
    {
        net::HttpClient client(co_await asio::this_coro::executor,
                               detail::pool(detail::ORDER_DETAILS_POOL));
        simdjson::dom::parser parser;
        co_await net::fan_out(
            n, detail::readers_for(detail::ORDER_DETAILS_POOL.in_flight),
            [&](std::size_t i) -> asio::awaitable<void> {
                const std::string &id = order_ids[i];
                const std::string label = "pedido " + id;
                try {
                    auto r = co_await detail::vtex_get(client, base, headers,
                                                       "/api/oms/pvt/orders/" + net::url_escape(id),
                                                       cb, label, detail::ORDER_DETAIL);
                    built[i] = build_order_detail(detail::parse_answer(parser, r, label));
                } catch (const VtexPermanentError &e) {
                    failures.emplace_back(id, e.status);
                }
                ++done;
                if (done % 50 == 0)
                    post(cb, detail::count_msg("Detalhes: ", done, n),
                         bands::VTEX_DETAILS.at(static_cast<double>(done) / n_div));
            });
    }

    if (failed)
        *failed = static_cast<std::int64_t>(failures.size());
    if (!failures.empty()) {
        const auto &[fid, fstatus] = failures.front();
        post(cb,
             "AVISO: " + std::to_string(failures.size()) +
                 " pedido(s) nao puderam ser lidos (erro permanente da VTEX, ex.: ('" + fid +
                 "', " + std::to_string(fstatus) + ")) \u2014 os demais " +
                 std::to_string(n - failures.size()) + " foram extraidos normalmente.",
             std::nullopt);
    }
    post(cb, "Detalhes: " + std::to_string(n) + "/" + std::to_string(n), bands::VTEX_DETAILS.to);

    NormalizedDetails details;
    details.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (built[i] && !details.contains(order_ids[i]))
            details.insert_or_assign(order_ids[i], std::move(*built[i]));

    std::set<std::string> product_ids;
    for (const auto &[id, d] : details)
        for (const auto &item : d.items)
            if (!item.product_id.empty())
                product_ids.insert(item.product_id);
    if (!product_ids.empty()) {
        auto variations = co_await vtex_sku_variations(
            access, std::vector<std::string>(product_ids.begin(), product_ids.end()), cb);
        for (auto &[id, d] : details)
            for (auto &item : d.items) {
                auto it = variations.find(item.sku_id);
                item.variation = it == variations.end() ? std::string() : it->second;
            }
    }
    co_return details;
}

asio::awaitable<std::unordered_map<std::string, std::string>>
vtex_sku_variations(VtexAccess access, std::vector<std::string> product_ids, ProgressCallback cb) {
    const std::string base = vtex_base_url(access.account, access.base_url_template);
    const auto headers = vtex_headers(access);
    const std::size_t n = product_ids.size();

    std::unordered_map<std::string, std::string> variations;
    std::vector<std::string> failures;
    std::size_t done = 0;
    {
        net::HttpClient client(co_await asio::this_coro::executor,
                               detail::pool(detail::VARIATIONS_POOL));
        simdjson::dom::parser parser;
        co_await net::fan_out(
            n, detail::readers_for(detail::VARIATIONS_POOL.in_flight),
            [&](std::size_t i) -> asio::awaitable<void> {
                const std::string &pid = product_ids[i];
                const std::string label = "variacao produto " + pid;
                try {
                    auto r = co_await detail::vtex_get(
                        client, base, headers,
                        "/api/catalog_system/pub/products/variations/" + net::url_escape(pid), cb,
                        label, detail::SKU_VARIATIONS);
                    parse_variations(detail::parse_answer(parser, r, label), variations);
                } catch (const VtexPermanentError &e) {
                    if (e.exhausted_retries)
                        failures.push_back("produto " + pid + " (" + detail::failure_reason(e) +
                                           ")");
                }
                ++done;
                if (done % 20 == 0)
                    post(cb, detail::count_msg("Variacoes: ", done, n), bands::VTEX_VARIATIONS);
            });
    }

    std::string end = "Variacoes: " + std::to_string(n) + "/" + std::to_string(n);
    if (!failures.empty())
        end +=
            " \u2014 " + std::to_string(failures.size()) +
            " produto(s) pulado(s) por erro persistente: " + detail::summary_of_failures(failures);
    post(cb, std::move(end), bands::VTEX_VARIATIONS);
    co_return variations;
}

} // namespace morvelta::vtex
