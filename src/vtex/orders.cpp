#include "common/dates.h"
#include "common/errors.h"
#include "common/progress_bands.h"
#include "common/rounding.h"
#include "net/fan_out.h"
#include "net/http_client.h"
#include "vtex/client.h"
#include "vtex/detail/read.h"
#include "vtex/parse.h"

#include <asio/this_coro.hpp>
#include <cstdio>
#include <unordered_set>

namespace morvelta::vtex {

using namespace std::chrono;
using detail::post;

std::vector<VtexOrderEntry> join_windows(std::vector<VtexOrderEntry> first,
                                         std::vector<VtexOrderEntry> second) {
    std::unordered_set<std::string> seen;
    seen.reserve(first.size() + second.size());
    std::vector<VtexOrderEntry> out;
    out.reserve(first.size() + second.size());
    for (auto *half : {&first, &second})
        for (auto &e : *half)
            if (seen.insert(e.orderId).second)
                out.push_back(std::move(e));
    return out;
}

std::string _iso_vtex(Instant t) {
    auto ms = floor<milliseconds>(t);
    auto day = floor<days>(ms);
    year_month_day ymd{day};
    hh_mm_ss hms{ms - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), (long long)hms.seconds().count(),
                  (long long)hms.subseconds().count());
    return buf;
}

Instant window_mid(Instant start, Instant end) {
    const auto span_us = (end - start).count();
    return start + microseconds(static_cast<std::int64_t>(
                       round_half_even(static_cast<double>(span_us) / 2.0)));
}

Instant parse_day(const std::string &day) {
    const auto ymd = parse_iso_day(day);
    if (!ymd)
        throw InvalidArgumentError("Data invalida: '" + day + "'");
    return Instant(sys_days(*ymd));
}

namespace {

// Pages after the first are read this many at a time.
constexpr int PAGES_PER_GROUP = 10;

std::string orders_path(Instant start, Instant end, int page) {
    return "/api/oms/pvt/orders?orderBy=creationDate,desc&f_creationDate=creationDate:[" +
           _iso_vtex(start) + "%20TO%20" + _iso_vtex(end) +
           "]&per_page=100&page=" + std::to_string(page);
}

asio::awaitable<std::vector<VtexOrderEntry>> _dividir(const VtexAccess &access, Instant start,
                                                      Instant end, const ProgressCallback &cb,
                                                      int depth, ReadCoverage *coverage) {
    const Instant mid = window_mid(start, end);
    if (coverage)
        ++coverage->janelas_divididas;
    post(cb,
         "Subdividindo o periodo automaticamente para garantir que nenhum pedido fique de fora...",
         bands::VTEX_ORDERS.from);
    auto first = co_await _vtex_orders_range(access, start, mid, cb, depth + 1, coverage);
    auto second = co_await _vtex_orders_range(access, mid, end, cb, depth + 1, coverage);
    co_return join_windows(std::move(first), std::move(second));
}

} // namespace

asio::awaitable<std::vector<VtexOrderEntry>> _vtex_orders_range(const VtexAccess &access,
                                                                Instant start, Instant end,
                                                                ProgressCallback cb, int depth,
                                                                ReadCoverage *coverage) {
    const auto span_us = (end - start).count();
    const bool can_split = span_us >= MIN_SPLIT_SPAN_US && depth < MAX_SPLIT_DEPTH;
    const std::string base = vtex_base_url(access.account, access.base_url_template);
    const auto headers = vtex_headers(access);

    std::vector<VtexOrderEntry> entries;
    std::int64_t reported = 0; // the window's paging.total
    bool too_many = false;     // more orders than one query serves
    bool page_failed = false;  // a later page failed permanently
    {
        net::HttpClient client(co_await asio::this_coro::executor,
                               detail::pool(detail::ORDER_LIST_POOL));
        simdjson::dom::parser parser;

        auto first = co_await detail::vtex_get(client, base, headers, orders_path(start, end, 1),
                                               cb, "pedidos p.1", detail::ORDER_LIST_PAGE);
        OrdersPage page1 = parse_orders_page(detail::parse_answer(parser, first, "pedidos p.1"));
        if (page1.total > MAX_ORDERS_PER_WINDOW && can_split) {
            too_many = true;
        } else {
            const int pages = static_cast<int>(std::min<std::int64_t>(page1.pages, MAX_PAGES));
            entries = std::move(page1.list);
            reported = page1.total;
            post(cb,
                 "Total: " + std::to_string(page1.total) + " pedidos | " + std::to_string(pages) +
                     " paginas...",
                 bands::VTEX_ORDERS_COUNTED);

            // Pages 2.. in groups read together; each group waits for the whole group.
            for (int group = 2; group <= pages; group += PAGES_PER_GROUP) {
                const int last = std::min(pages, group + PAGES_PER_GROUP - 1);
                std::vector<std::vector<VtexOrderEntry>> lists(last - group + 1);
                co_await net::fan_out(
                    lists.size(), net::ALL_AT_ONCE, [&](std::size_t i) -> asio::awaitable<void> {
                        const int p = group + static_cast<int>(i);
                        const std::string label = "pedidos p." + std::to_string(p);
                        try {
                            auto r = co_await detail::vtex_get(client, base, headers,
                                                               orders_path(start, end, p), cb,
                                                               label, detail::ORDER_LIST_PAGE);
                            lists[i] =
                                parse_orders_page(detail::parse_answer(parser, r, label)).list;
                        } catch (const VtexPermanentError &) {
                            page_failed = true; // a page beyond the API's limit, for one
                        }
                    });
                for (auto &l : lists)
                    for (auto &e : l)
                        entries.push_back(std::move(e));
            }
        }
    } // the window's client is closed before its halves are read
    if (too_many)
        co_return co_await _dividir(access, start, end, cb, depth, coverage);
    if (page_failed && can_split) {
        post(cb,
             "Pagina alem do limite da VTEX detectada - subdividindo o periodo automaticamente...",
             bands::VTEX_ORDERS.from);
        co_return co_await _dividir(access, start, end, cb, depth, coverage); // pages dropped
    }
    if (coverage)
        coverage->total_plataforma =
            coverage->total_plataforma.value_or(0) + reported; // a window read, not split

    post(cb, std::to_string(entries.size()) + " pedidos extraidos", bands::VTEX_ORDERS.to);
    co_return entries;
}

asio::awaitable<std::vector<VtexOrderEntry>> vtex_orders(VtexAccess access, std::string date_from,
                                                         std::string date_to, ProgressCallback cb,
                                                         ReadCoverage *coverage) {
    Instant start = parse_day(date_from);
    Instant end = parse_day(date_to) + days(1) - milliseconds(1);
    if (coverage)
        *coverage = ReadCoverage{};
    auto entries = co_await _vtex_orders_range(access, start, end, cb, 0, coverage);
    if (coverage)
        coverage->lidos = static_cast<std::int64_t>(entries.size());
    co_return entries;
}

} // namespace morvelta::vtex
