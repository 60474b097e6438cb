#pragma once
// The progress contract every slow operation receives: cb(message or nothing, fraction or
// nothing). A call with neither argument is a ping that only checks for a stop request.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvelta {

/// Raised by a job's progress callback once the user asked the job to stop. It carries no data
/// and stands outside the expected-failure family, so no catch of those can swallow a stop.
struct OperacaoCancelada {};

using ProgressCallback =
    std::function<void(std::optional<std::string> msg, std::optional<double> pct)>;

/// A callback that accepts anything and does nothing; stands in for an absent callback.
inline void _noop_cb(std::optional<std::string>, std::optional<double>) {}

/// `cb` when it is set, else `_noop_cb`.
inline ProgressCallback ensure_cb(ProgressCallback cb) {
    return cb ? std::move(cb) : ProgressCallback(_noop_cb);
}

/// Ping: checks for a stop request without changing message or fraction.
inline void ping(const ProgressCallback &cb) {
    if (cb)
        cb(std::nullopt, std::nullopt);
}

} // namespace morvelta
