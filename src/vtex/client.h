#pragma once
// The VTEX API client: every order of a period (split into windows the API can serve whole),
// the order details with loss reason and fraud signals, the SKU variations, the catalogue with
// its stock, and the customers' real e-mails. Coroutines on the job's event loop; reads go
// through the VTEX retry twins of vtex/retry.h. `cb` is required (pass _noop_cb for none).

#include "common/progress.h"
#include "model/records.h"
#include "vtex/host.h"
#include "vtex/records.h"

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvelta::vtex {

/// An instant in UTC to the microsecond (the resolution of a window's halves).
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

/// VTEX serves at most 30 pages of 100 orders per query: a window holding more is split.
inline constexpr std::int64_t MAX_ORDERS_PER_WINDOW = 3000;
inline constexpr int MAX_PAGES = 30;
inline constexpr int MAX_SPLIT_DEPTH = 60;
/// Windows shorter than this (in microseconds: 0.002 s) are not split any further.
inline constexpr std::int64_t MIN_SPLIT_SPAN_US = 2000;

/// `t` as the window filter writes it: 2024-03-01T00:00:00.000Z (sub-milliseconds dropped).
std::string _iso_vtex(Instant t);
/// Midnight UTC of the day "YYYY-MM-DD". Throws InvalidArgumentError for another form or a day
/// that does not exist.
Instant parse_day(const std::string &day);

/// Where a window that holds more than one query serves is split: start + span / 2, kept to the
/// microsecond (a half microsecond goes to the even one). The halves are [start, mid] and
/// [mid, end]: the filter writes whole milliseconds, so both read mid's millisecond and no
/// instant below the millisecond falls between them.
Instant window_mid(Instant start, Instant end);

/// The entries of two consecutive windows: the first's, then the second's whose `orderId` was
/// not taken yet (the first occurrence wins).
std::vector<VtexOrderEntry> join_windows(std::vector<VtexOrderEntry> first,
                                         std::vector<VtexOrderEntry> second);

/// Every order created from `date_from` 00:00:00.000 to `date_to` 23:59:59.999 (UTC), windows
/// in time order, newest first inside each window, each order once. Throws
/// VtexPermanentError when the first page of a window answers 400/401/403/404.
/// When `coverage` is given, its `total_plataforma` becomes the sum of `paging.total` over the
/// windows read, `janelas_divididas` the windows split and `lidos` the orders returned.
asio::awaitable<std::vector<VtexOrderEntry>> vtex_orders(VtexAccess access, std::string date_from,
                                                         std::string date_to, ProgressCallback cb,
                                                         ReadCoverage *coverage = nullptr);

/// The orders of the window [`start`, `end`], split in halves (to the microsecond, up to
/// depth 60, while at least 0.002 s long) while it holds more than the API serves.
/// Adds to `coverage`, when given, the `paging.total` of each window read and each split.
asio::awaitable<std::vector<VtexOrderEntry>> _vtex_orders_range(const VtexAccess &access,
                                                                Instant start, Instant end,
                                                                ProgressCallback cb, int depth = 0,
                                                                ReadCoverage *coverage = nullptr);

/// Order id -> detail for `order_ids` (25 in flight over 30 connections), in the order
/// of `order_ids`; orders whose read failed permanently are missing (an AVISO message counts
/// them, and so does `failed`, when given). Items get `variation` from vtex_sku_variations when
/// any item has a product id.
asio::awaitable<NormalizedDetails> vtex_order_details(VtexAccess access,
                                                      std::vector<std::string> order_ids,
                                                      ProgressCallback cb,
                                                      std::int64_t *failed = nullptr);

/// SKU id -> variation text of the SKUs of `product_ids` (20 in flight over 25 connections,
/// 6 attempts per product; products that fail are skipped and counted in the end message).
asio::awaitable<std::unordered_map<std::string, std::string>>
vtex_sku_variations(VtexAccess access, std::vector<std::string> product_ids, ProgressCallback cb);

/// Every sellable SKU of the catalogue with its stock, kits resolved from their components,
/// in catalogue order (20 requests in flight over the whole run). `failed`, when given, counts
/// the catalogue pages and stock reads that failed for good.
asio::awaitable<std::vector<VtexStockRow>> vtex_stock(VtexAccess access, ProgressCallback cb,
                                                      std::int64_t *failed = nullptr);

/// User id -> real e-mail (Master Data, entity CL) for the distinct non-empty `user_ids`,
/// only for users whose address was found; progress fills [`pct_start`, `pct_end`]. The users
/// whose look-up failed after all its attempts join `failed_users`, when given.
asio::awaitable<std::unordered_map<std::string, std::string>>
vtex_master_data_emails(VtexAccess access, std::vector<std::string> user_ids, ProgressCallback cb,
                        double pct_start = 0.6, double pct_end = 0.66,
                        std::vector<std::string> *failed_users = nullptr);

/// Sets each detail's `email` to the real address of its `user_id` when `emails` has a
/// non-empty one; nothing else changes.
void apply_real_emails(LegacyDetails &details,
                       const std::unordered_map<std::string, std::string> &emails);

} // namespace morvelta::vtex
