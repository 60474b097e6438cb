#include "common/brt.h"
#include "common/clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace morvelta;
using namespace std::chrono_literals;

namespace {

const std::chrono::system_clock::time_point DIA{std::chrono::seconds{1789214400}};

TEST(ProgramClock, AnInstalledClockServesEveryReaderUntilTheScopeEnds) {
    auto fake = std::make_shared<FakeClock>(DIA);
    {
        const ScopedClock scoped(fake);
        EXPECT_EQ(program_clock().get(), fake.get());
        EXPECT_EQ(wall_now(), DIA);
        EXPECT_EQ(steady_now(), std::chrono::steady_clock::time_point{});
        // Another thread (a job's) reads the same clock.
        std::chrono::system_clock::time_point seen;
        std::thread([&] { seen = wall_now(); }).join();
        EXPECT_EQ(seen, DIA);
    }
    // The real clock is back: far from the fake's calendar, and moving.
    EXPECT_NE(dynamic_cast<const RealClock *>(program_clock().get()), nullptr);
    const auto before = std::chrono::system_clock::now();
    const auto now = wall_now();
    EXPECT_GE(now, before);
    EXPECT_NE(now, DIA);
}

TEST(ProgramClock, NullPutsTheRealClockBackAndScopesNest) {
    auto a = std::make_shared<FakeClock>(DIA);
    auto b = std::make_shared<FakeClock>(DIA + 1h);
    {
        const ScopedClock outer(a);
        {
            const ScopedClock inner(b);
            EXPECT_EQ(wall_now(), DIA + 1h);
        }
        EXPECT_EQ(wall_now(), DIA);
        set_clock(nullptr);
        EXPECT_NE(dynamic_cast<const RealClock *>(program_clock().get()), nullptr);
    }
    EXPECT_NE(dynamic_cast<const RealClock *>(program_clock().get()), nullptr);
}

TEST(FakeClock, AdvanceMovesBothTimesAndSetWallOnlyTheCalendar) {
    FakeClock c(DIA);
    c.advance(std::chrono::duration<double>(1.5));
    EXPECT_EQ(c.now().time_since_epoch(), 1500ms);
    EXPECT_EQ(c.wall(), DIA + 1500ms);
    c.set_wall(DIA - 24h);
    EXPECT_EQ(c.wall(), DIA - 24h);
    EXPECT_EQ(c.now().time_since_epoch(), 1500ms); // the monotonic time never goes back
}

} // namespace

TEST(FixedCalendarClock, CalendarStaysWhileTheMonotonicTimeIsTheRealOne) {
    using namespace std::chrono;
    const auto instant = sys_days(2026y / September / 12) + hours(15);
    ScopedClock scope(std::make_shared<FixedCalendarClock>(instant));
    const auto before = steady_clock::now();
    EXPECT_EQ(wall_now(), instant);
    const auto read = steady_now();
    std::this_thread::sleep_for(1ms); // the calendar must not follow the monotonic time
    EXPECT_EQ(wall_now(), instant);
    const auto after = steady_clock::now();
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    EXPECT_GT(steady_now(), read) << "waits and time limits still move";
    EXPECT_EQ(hoje_brt(), "2026-09-12") << "the days the program names follow it";
}
