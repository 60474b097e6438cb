#include "common/credential_rules.h"
#include "common/errors.h"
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
#include <functional>
#include <memory>
#include <unordered_set>

namespace morvelta::vtex {

using detail::post;

namespace {

constexpr const char *SEARCH_PATH = "/api/catalog_system/pub/products/search/";
constexpr const char *PRODUCT_IDS_PATH = "/api/catalog_system/pvt/products/GetProductAndSkuIds";
constexpr std::int64_t RANGE_SIZE = 50;
constexpr std::size_t RANGES_PER_BATCH = 20;
// VTEX's search refuses a `_from` above 2,500, so the ranges reach the first 2,550 products;
// the rest are found through the product id listing (250 records a page, 1-based and not
// capped) and read through the same search filtered by product id, 50 ids a request.
constexpr std::int64_t SEARCH_FROM_CAP = 2500;
constexpr std::int64_t PRODUCT_IDS_PAGE = 250;
constexpr std::size_t IDS_PER_SEARCH = 50;

using PageRead = std::function<asio::awaitable<std::optional<net::Response>>(std::size_t)>;
using PageUse = std::function<void(std::size_t, const net::Response &)>;

// Reads `count` pages in batches of RANGES_PER_BATCH: the pages of a batch concurrently (within
// the client's limit), then `use` on each answered page in page order before the next batch.
asio::awaitable<void> read_in_batches(std::size_t count, const PageRead &read, const PageUse &use) {
    for (std::size_t b = 0; b < count; b += RANGES_PER_BATCH) {
        const std::size_t n = std::min(RANGES_PER_BATCH, count - b);
        // Pages are kept as bodies and parsed in order once the batch has answered.
        std::vector<std::optional<net::Response>> pages(n);
        co_await net::fan_out(n, net::ALL_AT_ONCE, [&](std::size_t i) -> asio::awaitable<void> {
            pages[i] = co_await read(b + i);
        });
        for (std::size_t i = 0; i < n; ++i)
            if (pages[i])
                use(b + i, *pages[i]);
    }
}

// One catalogue read; a read that fails for good gives nothing (its products are left out).
// `path` and `label` are taken by value: the callers hand temporaries to the coroutine.
asio::awaitable<std::optional<net::Response>>
catalogue_read(net::HttpClient &client, const std::string &base, const net::HeaderList &headers,
               std::string path, const ProgressCallback &cb, std::string label,
               std::int64_t &failed_pages) {
    try {
        co_return co_await detail::vtex_get(client, base, headers, path, cb, std::move(label),
                                            detail::CATALOGUE_PAGE);
    } catch (const VtexPermanentError &) {
        ++failed_pages; // a page that fails for good leaves its products out
    }
    co_return std::nullopt;
}

std::string span_text(std::int64_t first, std::int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

// Every product id of the listing, in its order: the first page tells the total, the others
// are read in batches.
asio::awaitable<std::vector<std::string>>
list_product_ids(net::HttpClient &client, const std::string &base, const net::HeaderList &headers,
                 const ProgressCallback &cb, simdjson::dom::parser &parser,
                 std::int64_t &failed_pages) {
    auto page_path = [](std::int64_t first, std::int64_t last) {
        return std::string(PRODUCT_IDS_PATH) + "?_from=" + std::to_string(first) +
               "&_to=" + std::to_string(last);
    };
    std::vector<std::string> ids;
    const std::string first_label = "catalogo ids " + span_text(1, PRODUCT_IDS_PAGE);
    auto first = co_await catalogue_read(client, base, headers, page_path(1, PRODUCT_IDS_PAGE), cb,
                                         first_label, failed_pages);
    if (!first)
        co_return ids;
    ProductIdsPage head = parse_product_ids_page(detail::parse_answer(parser, *first, first_label));
    ids = std::move(head.product_ids);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t from = PRODUCT_IDS_PAGE + 1; from <= head.total; from += PRODUCT_IDS_PAGE)
        spans.emplace_back(from, std::min(from + PRODUCT_IDS_PAGE - 1, head.total));
    co_await read_in_batches(
        spans.size(),
        [&](std::size_t i) {
            return catalogue_read(client, base, headers, page_path(spans[i].first, spans[i].second),
                                  cb, "catalogo ids " + span_text(spans[i].first, spans[i].second),
                                  failed_pages);
        },
        [&](std::size_t i, const net::Response &r) {
            auto page = parse_product_ids_page(detail::parse_answer(
                parser, r, "catalogo ids " + span_text(spans[i].first, spans[i].second)));
            for (auto &id : page.product_ids)
                ids.push_back(std::move(id));
        });
    co_return ids;
}

// The products of `ids` through the search filtered by product id, in the order of `ids`.
asio::awaitable<void> read_products_by_id(net::HttpClient &client, const std::string &base,
                                          const net::HeaderList &headers,
                                          const ProgressCallback &cb, simdjson::dom::parser &parser,
                                          const std::vector<std::string> &ids,
                                          std::vector<VtexStockRow> &rows,
                                          std::int64_t &failed_pages) {
    const std::size_t groups = (ids.size() + IDS_PER_SEARCH - 1) / IDS_PER_SEARCH;
    auto group = [&](std::size_t g) {
        const auto from = ids.begin() + static_cast<std::ptrdiff_t>(g * IDS_PER_SEARCH);
        const auto to = ids.begin() +
                        static_cast<std::ptrdiff_t>(std::min(ids.size(), (g + 1) * IDS_PER_SEARCH));
        return std::vector<std::string>(from, to);
    };
    auto label = [&](std::size_t g) {
        const auto first = static_cast<std::int64_t>(g * IDS_PER_SEARCH);
        return "catalogo produtos " +
               span_text(first,
                         static_cast<std::int64_t>(std::min(ids.size(), (g + 1) * IDS_PER_SEARCH)) -
                             1);
    };
    co_await read_in_batches(
        groups,
        [&](std::size_t g) {
            const auto members = group(g);
            std::string path = SEARCH_PATH;
            char sep = '?';
            for (const auto &id : members) {
                path += sep;
                path += "fq=productId:" + net::url_escape(id);
                sep = '&';
            }
            path += "&_from=0&_to=" + std::to_string(members.size() - 1);
            return catalogue_read(client, base, headers, path, cb, label(g), failed_pages);
        },
        [&](std::size_t g, const net::Response &r) {
            append_catalogue_products(detail::parse_answer(parser, r, label(g)), group(g), rows);
        });
}

// The catalogue count retries only throttling, instability, time-outs and network errors,
// posting its message at every attempt; any other status ends it. A refused key or token
// (401, 403) ends the job: read on, it would give an empty stock reported as a success.
struct CatalogueNotCounted {};

[[noreturn]] void refuse_credentials(int status) {
    throw CredenciaisRecusadasError("vtex", status);
}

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
    p.fail = [](const net::RetryFailure &f) {
        if (f.status == 401 || f.status == 403)
            refuse_credentials(f.status);
        throw CatalogueNotCounted{};
    };
    return p;
}

// The catalogue size from the `resources` header of a one-product page; a status that is not
// retried (other than a refusal of the credentials) reads as a catalogue of 1000 products.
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

        // A catalogue beyond the search's reach is completed by product id.
        const bool beyond_cap = total > SEARCH_FROM_CAP + RANGE_SIZE;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (std::int64_t first = 0; first < total && first <= SEARCH_FROM_CAP; first += RANGE_SIZE)
            ranges.emplace_back(first, std::min(first + RANGE_SIZE - 1, total - 1));
        auto range_label = [&](std::size_t i) {
            return "catalogo " + span_text(ranges[i].first, ranges[i].second);
        };
        std::vector<std::string> searched; // product ids already read, when beyond the cap
        co_await read_in_batches(
            ranges.size(),
            [&](std::size_t i) {
                return catalogue_read(client, base, headers,
                                      std::string(SEARCH_PATH) +
                                          "?_from=" + std::to_string(ranges[i].first) +
                                          "&_to=" + std::to_string(ranges[i].second),
                                      cb, range_label(i), failed_pages);
            },
            [&](std::size_t i, const net::Response &r) {
                auto page = detail::parse_answer(parser, r, range_label(i));
                if (beyond_cap)
                    append_catalogue_page(page, rows, searched);
                else
                    append_catalogue_page(page, rows);
            });

        if (beyond_cap) {
            const std::unordered_set<std::string> seen(searched.begin(), searched.end());
            std::vector<std::string> rest;
            for (auto &id :
                 co_await list_product_ids(client, base, headers, cb, parser, failed_pages))
                if (!seen.count(id))
                    rest.push_back(std::move(id));
            co_await read_products_by_id(client, base, headers, cb, parser, rest, rows,
                                         failed_pages);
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
            } catch (const VtexPermanentError &e) {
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
