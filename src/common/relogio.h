#pragma once
// The present instant as the program's documents see it: the generation stamps of workbooks and
// decks, the demo store's order dates, the stock-out period. The demo can fix it
// (MORVELTA_DEMO_AGORA, read only when the demo starts) so that two runs of the demo, on two
// systems or two builds, give the same documents; otherwise it is the program's clock
// (common/clock.h), which tests move.

#include "common/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace morvelta {

namespace detail {
inline constexpr std::int64_t RELOGIO_LIVRE = std::numeric_limits<std::int64_t>::min();
/// The fixed instant in nanoseconds since the epoch, or RELOGIO_LIVRE.
inline std::atomic<std::int64_t> agora_fixo_ns{RELOGIO_LIVRE};
} // namespace detail

/// The present instant: the fixed one when the demo fixed it, else the program clock's.
inline std::chrono::system_clock::time_point agora() {
    const std::int64_t ns = detail::agora_fixo_ns.load(std::memory_order_relaxed);
    if (ns == detail::RELOGIO_LIVRE)
        return wall_now();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns)));
}

/// Fixes the present instant for the rest of the process (nothing: the system clock again).
inline void fixar_agora(std::optional<std::chrono::system_clock::time_point> instante) {
    detail::agora_fixo_ns.store(instante ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               instante->time_since_epoch())
                                               .count()
                                         : detail::RELOGIO_LIVRE,
                                std::memory_order_relaxed);
}

} // namespace morvelta
