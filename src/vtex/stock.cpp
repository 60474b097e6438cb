#include "common/progress_bands.h"
#include "net/async_limit.h"
#include "net/fan_out.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "net/retry.h"
#include "vtex/client.h"
#include "vtex/detail/read.h"
#include "vtex/parse.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <memory>
#include <unordered_set>

namespace morvelta::vtex {

using detail::post;

namespace {

constexpr const char *SEARCH_PATH = "/api/catalog_system/pub/products/search/";
constexpr std::int64_t RANGE_SIZE = 50;
constexpr std::size_t RANGES_PER_BATCH = 20;

// The catalogue count retries only throttling, instability, time-outs and network errors,
// posting its message at every attempt; any other status ends it.
struct CatalogueNotCounted {};

net::RetryPolicy count_policy() {
    net::RetryPolicy p;
    p.permanent = [](int status) { return status != 429 && !net::is_unstable_status(status); };
    p.message = [](const net::RetryWait &w) -> std::optional<std::string> {
        const std::string wait = net::whole_seconds(w.wait_s) + "s...";
        switch (w.cause) {
        case net::RetryCause::Throttled:
            return "Limite de requisicoes da VTEX (catalogo) \u2014 aguardando " + wait;
        case net::RetryCause::Unstable:
            return "VTEX instavel (HTTP " + std::to_string(w.status) +
                   ", catalogo) \u2014 aguardando " + wait;
        case net::RetryCause::Network:
            return "Timeout/erro de rede (catalogo) \u2014 aguardando " + wait;
        case net::RetryCause::Unexpected:
            break; // every other status ends the count
        }
        return std::nullopt;
    };
    p.fail = [](const net::RetryFailure &) { throw CatalogueNotCounted{}; };
    return p;
}

// The catalogue size from the `resources` header of a one-product page; a status that is not
// retried reads as a catalogue of 1000 products.
asio::awaitable<std::int64_t> count_catalogue(net::HttpClient &client, const std::string &base,
                                              const net::HeaderList &headers,
                                              const ProgressCallback &cb) {
    try {
        net::Response r = co_await net::retry_get(
            client, net::get_request(base + SEARCH_PATH + "?_from=0&_to=0", headers, 20), cb,
            "catalogo", net::OK_200_206, count_policy());
        co_return parse_resources_total(r.header("resources"));
    } catch (const CatalogueNotCounted &) {
    }
    co_return 1000;
}

} // namespace

asio::awaitable<std::vector<VtexStockRow>> vtex_stock(VtexAccess access, ProgressCallback cb,
                                                      std::int64_t *failed) {
    std::int64_t failed_pages = 0;
    const std::string base = vtex_base_url(access.account, access.base_url_template);
    const auto headers = vtex_headers(access);
    auto ex = co_await asio::this_coro::executor;

    post(cb, "Buscando catalogo...", bands::VTEX_STOCK.from);
    auto limit = std::make_shared<net::AsyncLimit>(detail::STOCK_IN_FLIGHT);
    simdjson::dom::parser parser;
    std::vector<VtexStockRow> rows;
    {
        net::HttpClient client(ex, detail::pool(detail::CATALOGUE_POOL, limit));
        const std::int64_t total = co_await count_catalogue(client, base, headers, cb);
        post(cb, std::to_string(total) + " produtos | Buscando SKUs...", bands::VTEX_STOCK_COUNTED);

        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (std::int64_t first = 0; first < total; first += RANGE_SIZE)
            ranges.emplace_back(first, std::min(first + RANGE_SIZE - 1, total - 1));

        for (std::size_t b = 0; b < ranges.size(); b += RANGES_PER_BATCH) {
            const std::size_t count = std::min(RANGES_PER_BATCH, ranges.size() - b);
            // Pages are kept as bodies and parsed in range order once the batch has answered.
            std::vector<std::optional<net::Response>> pages(count);
            co_await net::fan_out(
                count, net::ALL_AT_ONCE, [&](std::size_t i) -> asio::awaitable<void> {
                    auto [first, last] = ranges[b + i];
                    const std::string range = std::to_string(first) + "-" + std::to_string(last);
                    try {
                        pages[i] = co_await detail::vtex_get(
                            client, base, headers,
                            std::string(SEARCH_PATH) + "?_from=" + std::to_string(first) +
                                "&_to=" + std::to_string(last),
                            cb, "catalogo " + range, detail::CATALOGUE_PAGE);
                    } catch (const _VtexPermanentError &) {
                        // a page that fails for good leaves its products out
                        ++failed_pages;
                    }
                });
            for (std::size_t i = 0; i < count; ++i) {
                if (!pages[i])
                    continue;
                auto [first, last] = ranges[b + i];
                append_catalogue_page(detail::parse_answer(parser, *pages[i],
                                                           "catalogo " + std::to_string(first) +
                                                               "-" + std::to_string(last)),
                                      rows);
            }
        }
    }
    const std::size_t n = rows.size();
    post(cb, std::to_string(n) + " SKUs | Buscando estoque...", bands::VTEX_STOCK_INVENTORY.offset);

    std::unordered_map<std::string, InventoryEntry> inventory;
    inventory.reserve(n);
    std::vector<std::string> failures;
    {
        net::HttpClient client(ex, detail::pool(detail::INVENTORY_POOL, limit));
        auto fetch_inv1 = [&](const std::string &sku) -> asio::awaitable<void> {
            const std::string label = "estoque sku " + sku;
            try {
                auto r = co_await detail::vtex_get(client, base, headers,
                                                   "/api/logistics/pvt/inventory/skus/" +
                                                       net::url_escape(sku),
                                                   cb, label, detail::SKU_INVENTORY);
                inventory[sku] = parse_inventory(detail::parse_answer(parser, r, label));
            } catch (const _VtexPermanentError &e) {
                if (e.exhausted_retries)
                    failures.push_back("SKU " + sku + " (" + detail::failure_reason(e) + ")");
            }
        };

        std::size_t done = 0;
        const double n_div = static_cast<double>(std::max<std::size_t>(n, 1));
        co_await net::fan_out(
            n, detail::readers_for(detail::STOCK_IN_FLIGHT),
            [&](std::size_t i) -> asio::awaitable<void> {
                co_await fetch_inv1(rows[i].sku_id);
                ++done;
                if (done % 100 == 0)
                    post(cb, detail::count_msg("Estoque: ", done, n),
                         bands::VTEX_STOCK_INVENTORY.at(static_cast<double>(done) / n_div));
            });

        // Kit components still without stock (outside the list, or their read failed) get one
        // more read each.
        std::vector<std::string> extra;
        std::unordered_set<std::string> queued;
        for (const auto &row : rows)
            if (row.is_kit)
                for (const auto &comp : row.kit_items)
                    if (!inventory.count(comp.sku_id) && queued.insert(comp.sku_id).second)
                        extra.push_back(comp.sku_id);
        if (!extra.empty())
            co_await net::fan_out(
                extra.size(), detail::readers_for(detail::STOCK_IN_FLIGHT),
                [&](std::size_t i) -> asio::awaitable<void> { co_await fetch_inv1(extra[i]); });
    }

    resolve_stock(rows, inventory);
    if (failed)
        *failed = failed_pages + static_cast<std::int64_t>(failures.size());

    std::string end = "Estoque concluido: " + std::to_string(n) + " SKUs";
    if (!failures.empty())
        end +=
            " \u2014 " + std::to_string(failures.size()) +
            " com erro persistente (ficaram com qtd=0): " + detail::summary_of_failures(failures);
    post(cb, std::move(end), bands::VTEX_STOCK.to);
    co_return rows;
}

} // namespace morvelta::vtex
