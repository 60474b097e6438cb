#pragma once
// The program's one clock: the calendar time (stamps, days, the next run of a schedule, the
// generation stamps of workbooks and decks) and the monotonic time (waits, expiries, token
// lifetimes) behind one seam. Real unless a test installs another with `set_clock` (or
// `ScopedClock`), or the demo fixes its calendar (`FixedCalendarClock`); every
// module reads `wall_now()` and `steady_now()`, and a job's event loop hands the same clock to
// its coroutines.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace morvelta {

class Clock {
  public:
    virtual ~Clock() = default;
    /// The monotonic time.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    /// The calendar time.
    virtual std::chrono::system_clock::time_point wall() const = 0;
};

/// std::chrono::steady_clock and std::chrono::system_clock.
class RealClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wall() const override;
};

/// A calendar that stays at `instant` while the monotonic time is the real one, so waits, time
/// limits and expiries still run. The demo installs one when MORVELTA_DEMO_AGORA names its
/// present: every document then carries the same stamps, run after run and system after system.
class FixedCalendarClock final : public Clock {
  public:
    explicit FixedCalendarClock(std::chrono::system_clock::time_point instant)
        : m_instant(instant) {}
    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wall() const override { return m_instant; }

  private:
    std::chrono::system_clock::time_point m_instant;
};

/// A clock that moves only when told to: `advance` moves both times, `set_wall` puts the
/// calendar at an instant. The monotonic time starts at the steady_clock epoch. Safe to read
/// from other threads while a test moves it.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::chrono::system_clock::time_point wall = {});
    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wall() const override;
    void advance(std::chrono::duration<double> d);
    void set_wall(std::chrono::system_clock::time_point t);

  private:
    std::atomic<std::int64_t> m_steady_ns{0};
    std::atomic<std::int64_t> m_wall_ns;
};

/// The clock `set_clock` installed, else the real one.
std::shared_ptr<const Clock> program_clock();
/// Makes `clock` the time of the whole process (tests, and the demo's fixed calendar). Null puts
/// the real clock back.
void set_clock(std::shared_ptr<const Clock> clock);

/// program_clock()->wall() and program_clock()->now().
std::chrono::system_clock::time_point wall_now();
std::chrono::steady_clock::time_point steady_now();

/// Installs a clock for the life of a scope and puts the previous one back.
class ScopedClock {
  public:
    explicit ScopedClock(std::shared_ptr<const Clock> clock) : m_previous(program_clock()) {
        set_clock(std::move(clock));
    }
    ~ScopedClock() { set_clock(m_previous); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

  private:
    std::shared_ptr<const Clock> m_previous;
};

} // namespace morvelta
