#pragma once
// The order vocabulary the order reports share: the traffic channel of an order from its UTM
// source and medium with the colour of each channel, the Portuguese status words and platform
// timestamps shown in Brasilia time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvelta::reports {

/// The row colour of each traffic channel.
inline constexpr std::pair<std::string_view, std::string_view> CANAL_COR[] = {
    {"Paid Search", "FFD5D5"},    {"Paid Shopping", "FDEBD0"}, {"Paid Social", "FFE4E4"},
    {"Organic Social", "FFF8E1"}, {"Email / CRM", "FFF0F5"},   {"CRM / Push", "FFF0E0"},
    {"Afiliados", "F5EEF8"},      {"Direto", "EAF2FF"},        {"AI Assistant", "EAF8FF"},
    {"Referral", "F0F0F0"},
};

/// The colour of a channel missing from `CANAL_COR`.
inline constexpr std::string_view COR_CANAL_PADRAO = "F0F0F0";

/// The colour of `canal` in `CANAL_COR`, `COR_CANAL_PADRAO` for a channel missing from it.
std::string_view canal_cor(std::string_view canal);

/// The web domain of the ChatGPT assistant as it arrives in utm_source.
inline constexpr std::string_view AI_ASSISTANT_DOMAIN = "chatgpt.com";

/// The traffic channel of an order from its UTM `source` and `medium` (absent counts as empty;
/// both are lower-cased and trimmed before the rules are tried).
std::string_view canal_vtex(std::string_view source, std::string_view medium);

/// The Portuguese words of an order status code, for the workbooks: the six of the order
/// reports and the other statuses of VTEX's order flow ("payment-denied" -> "Pgto Negado");
/// any other code comes back unchanged. JSON answers keep the platform's code.
std::string status_pt(const std::string &status);

/// A platform timestamp in BRT as "dd/mm/yyyy hh:mm". Empty gives empty; a time without offset
/// is the machine's local time; a text that cannot be read gives its first 10 characters.
std::string dt_brt(std::string_view text);

/// An ISO 8601 date-time read the way the reports read creation dates ("Z" stands for
/// "+00:00", fractional seconds of any length).
struct IsoTime {
    std::int64_t wall_us = 0;             // the wall-clock time written, as microseconds from 1970
    std::optional<std::int64_t> offset_s; // its offset from UTC, absent when none was written
};
std::optional<IsoTime> parse_iso(std::string_view text);

/// Whole days (rounded down) from `from` to `to`, both read with `parse_iso`; absent when
/// either cannot be read or one has an offset and the other not.
std::optional<std::int64_t> dias_entre(std::string_view from, std::string_view to);

} // namespace morvelta::reports
