#pragma once
// Runs many readers on the current event loop with a limit of how many run at once. The first
// failure (including OperacaoCancelada raised by a progress callback) cancels every other
// reader (their waits end and their transfers are removed), and once all have stopped it is
// rethrown to the caller. No threads are started.

#include "net/async_limit.h"

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace morvelta::net {

/// The `limit` of a fan-out that starts every task at once.
inline constexpr std::size_t ALL_AT_ONCE = 0;

/// Calls `task(i)` for i = 0 .. `n` - 1, at most `limit` at a time (ALL_AT_ONCE: no limit), in
/// index order of start, and returns when all have finished. On the first exception thrown by a
/// task, the tasks still running are cancelled through their cancellation slots (their
/// awaited HTTP transfers, sleeps and limits end with operation_aborted), no further tasks
/// start, and after every running task has ended that first exception is rethrown. When the
/// caller's own coroutine is cancelled, the tasks are cancelled the same way and
/// asio::system_error operation_aborted (or the first task failure) is thrown. Tasks may hold
/// references into the caller's frame: fan_out never returns while a task still runs.
asio::awaitable<void> fan_out(std::size_t n, std::size_t limit,
                              std::function<asio::awaitable<void>(std::size_t i)> task);

} // namespace morvelta::net
