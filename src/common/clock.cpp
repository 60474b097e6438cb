#include "common/clock.h"

#include <mutex>

namespace morvelta {

namespace {

std::int64_t ns_of(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const Clock> clock;
};

Installed &installed() {
    static Installed i;
    return i;
}

const std::shared_ptr<const Clock> &real_clock() {
    static const std::shared_ptr<const Clock> c = std::make_shared<RealClock>();
    return c;
}

} // namespace

std::chrono::steady_clock::time_point RealClock::now() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point RealClock::wall() const {
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point FixedCalendarClock::now() const {
    return std::chrono::steady_clock::now();
}

FakeClock::FakeClock(std::chrono::system_clock::time_point wall) : m_wall_ns(ns_of(wall)) {}

std::chrono::steady_clock::time_point FakeClock::now() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(m_steady_ns.load())));
}

std::chrono::system_clock::time_point FakeClock::wall() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(m_wall_ns.load())));
}

void FakeClock::advance(std::chrono::duration<double> d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    m_steady_ns += ns;
    m_wall_ns += ns;
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) { m_wall_ns = ns_of(t); }

std::shared_ptr<const Clock> program_clock() {
    Installed &i = installed();
    std::lock_guard lock(i.mutex);
    return i.clock ? i.clock : real_clock();
}

void set_clock(std::shared_ptr<const Clock> clock) {
    Installed &i = installed();
    std::lock_guard lock(i.mutex);
    i.clock = std::move(clock);
}

std::chrono::system_clock::time_point wall_now() { return program_clock()->wall(); }
std::chrono::steady_clock::time_point steady_now() { return program_clock()->now(); }

} // namespace morvelta
