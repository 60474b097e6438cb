#pragma once
// Time behind interfaces, so waits can be asserted without waiting. Each job's event loop
// carries one Clock and one Sleeper (real ones unless a test installs fakes with
// `install_time`); everything in net/ that waits asks the loop for its Sleeper.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace morvelta::net {

using Seconds = std::chrono::duration<double>;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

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

/// std::chrono::steady_clock.
class RealClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override;
};

/// An asio::steady_timer on the coroutine's executor.
class RealSleeper : public Sleeper {
  public:
    asio::awaitable<void> sleep(Seconds d) override;
};

/// A clock that only moves when told to (starts at the steady_clock epoch).
class FakeClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void advance(Seconds d);

  private:
    std::chrono::steady_clock::time_point m_now{};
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

/// Makes `clock` and `sleeper` the time of every coroutine on `ctx` (an io_context). Either may
/// be null to keep the current one. Call before running the loop.
void install_time(asio::execution_context &ctx, std::shared_ptr<Clock> clock,
                  std::shared_ptr<Sleeper> sleeper);

/// The Clock / Sleeper of the loop behind `ex` (real ones when none was installed).
Clock &clock_of(const asio::any_io_executor &ex);
Sleeper &sleeper_of(const asio::any_io_executor &ex);

/// Sleeps `seconds` with the current loop's Sleeper (no pings; see sleep_checking_cancel).
asio::awaitable<void> sleep_for(double seconds);

} // namespace morvelta::net
