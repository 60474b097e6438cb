#pragma once
// Time behind interfaces, so waits can be asserted without waiting. A job's event loop reads
// the program's clock (common/clock.h) and carries one Sleeper (a real one unless a test
// installs a fake with `install_sleeper`); everything in net/ that waits asks the loop for
// its Sleeper.

#include "common/clock.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace morvelta::net {

using Seconds = std::chrono::duration<double>;

using morvelta::Clock;
using morvelta::FakeClock;
using morvelta::RealClock;

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    /// Suspends the calling coroutine (never the loop) for `d`. Cancellable through the
    /// coroutine's cancellation slot (throws asio::system_error operation_aborted).
    virtual asio::awaitable<void> sleep(Seconds d) = 0;
    /// Told when a wait with cancel pings of `seconds` begins (sleep_checking_cancel), before
    /// its steps; lets a fake record the waits a caller asked for. Does nothing by default.
    virtual void wait_begins(double seconds) { (void)seconds; }
};

/// An asio::steady_timer on the coroutine's executor.
class RealSleeper : public Sleeper {
  public:
    asio::awaitable<void> sleep(Seconds d) override;
};

/// Returns at once from every sleep: records it as a step, advances `clock` (when given) by
/// it, calls `on_sleep` (when set) with the seconds and yields once to the loop so other
/// coroutines run. For tests on one loop; not thread-safe.
class FakeSleeper : public Sleeper {
  public:
    explicit FakeSleeper(std::shared_ptr<FakeClock> clock = nullptr);
    asio::awaitable<void> sleep(Seconds d) override;
    void wait_begins(double seconds) override { m_waits.push_back(seconds); }

    /// Every wait with cancel pings asked so far (sleep_checking_cancel(2.5) gives 2.5).
    const std::vector<double> &waits() const { return m_waits; }
    /// Every sleep step so far (sleep_checking_cancel(2.5) gives 1, 1, 0.5).
    const std::vector<double> &steps() const { return m_steps; }
    /// The sum of `steps()`: the time slept.
    double total() const;
    void clear() {
        m_waits.clear();
        m_steps.clear();
    }
    std::function<void(double seconds)> on_sleep;

  private:
    std::shared_ptr<FakeClock> m_clock;
    std::vector<double> m_waits;
    std::vector<double> m_steps;
};

/// Makes `sleeper` the Sleeper of every coroutine on `ctx` (an io_context); null keeps the
/// current one. Call before running the loop.
void install_sleeper(asio::execution_context &ctx, std::shared_ptr<Sleeper> sleeper);

/// The clock of the loop behind `ex`: the program's clock.
std::shared_ptr<const Clock> clock_of(const asio::any_io_executor &ex);
/// The Sleeper of the loop behind `ex` (a real one when none was installed).
Sleeper &sleeper_of(const asio::any_io_executor &ex);

/// Sleeps `seconds` with the current loop's Sleeper (no pings; see sleep_checking_cancel).
asio::awaitable<void> sleep_for(double seconds);

} // namespace morvelta::net
