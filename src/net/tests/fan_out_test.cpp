#include "common/progress.h"
#include "net/async_limit.h"
#include "net/fan_out.h"
#include "net/http_utils.h"
#include "net/time.h"
#include "run_util.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace morvelta::net {
namespace {

using testing::run;
using namespace std::chrono_literals;

asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(FanOut, RunsEveryIndexOnceWithinTheLimit) {
    for (std::size_t limit : {ALL_AT_ONCE, std::size_t{1}, std::size_t{4}, std::size_t{50}}) {
        asio::io_context io;
        std::vector<int> seen(20, 0);
        std::vector<std::size_t> started;
        int running = 0, peak = 0;
        run(io, fan_out(20, limit, [&](std::size_t i) -> asio::awaitable<void> {
                started.push_back(i);
                peak = std::max(peak, ++running);
                for (std::size_t k = 0; k < 1 + i % 3; ++k)
                    co_await yield();
                ++seen[i];
                --running;
            }));
        EXPECT_EQ(seen, std::vector<int>(20, 1)) << limit;
        std::size_t expected_peak = limit == ALL_AT_ONCE || limit > 20 ? 20 : limit;
        EXPECT_EQ(peak, static_cast<int>(expected_peak)) << limit;
        for (std::size_t i = 0; i < started.size(); ++i)
            EXPECT_EQ(started[i], i);
    }
    asio::io_context io;
    run(io, fan_out(0, 5, [](std::size_t) -> asio::awaitable<void> {
            ADD_FAILURE() << "no task for n = 0";
            co_return;
        }));
}

// A stop raised by one reader's callback ends the readers that are waiting with real timers at
// once, starts no further readers, and reaches the caller as OperacaoCancelada.
TEST(FanOut, StopInOneReaderEndsTheOthersWaits) {
    asio::io_context io;
    int started = 0, finished = 0;
    ProgressCallback stop = [](std::optional<std::string>, std::optional<double>) {
        throw OperacaoCancelada{};
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(run(io, fan_out(10, 4,
                                 [&](std::size_t i) -> asio::awaitable<void> {
                                     ++started;
                                     if (i == 2) {
                                         co_await sleep_for(0.05);
                                         stop(std::nullopt, std::nullopt);
                                     }
                                     co_await sleep_checking_cancel(30, {});
                                     ++finished;
                                 })),
                 OperacaoCancelada);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(started, 4);
    EXPECT_EQ(finished, 0);
}

TEST(FanOut, NestedFanOutsAreCancelledFromTheTop) {
    asio::io_context io;
    int inner_done = 0;
    EXPECT_THROW(run(io, fan_out(2, 2,
                                 [&](std::size_t i) -> asio::awaitable<void> {
                                     if (i == 0) {
                                         co_await sleep_for(0.05);
                                         throw std::runtime_error("falhou");
                                     }
                                     co_await fan_out(3, 3,
                                                      [&](std::size_t) -> asio::awaitable<void> {
                                                          co_await sleep_for(30);
                                                          ++inner_done;
                                                      });
                                 })),
                 std::runtime_error);
    EXPECT_EQ(inner_done, 0);
}

TEST(AsyncLimit, FirstComeFirstServedAndCancelledWaitersLeaveTheQueue) {
    asio::io_context io;
    AsyncLimit limit(1);
    std::vector<int> order;
    asio::cancellation_signal cancel_b;
    auto holder = [&](int id) -> asio::awaitable<void> {
        auto p = co_await limit.acquire();
        order.push_back(id);
        co_await yield();
        co_await yield();
    };
    asio::co_spawn(io, holder(1), [](std::exception_ptr) {});
    bool b_aborted = false;
    asio::co_spawn(io, holder(2),
                   asio::bind_cancellation_slot(
                       cancel_b.slot(), [&](std::exception_ptr e) { b_aborted = e != nullptr; }));
    asio::co_spawn(io, holder(3), [](std::exception_ptr) {});
    asio::post(io, [&] { cancel_b.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_TRUE(b_aborted);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(limit.in_use(), 0u);
    EXPECT_EQ(limit.peak(), 1u);
}

// The real sleeper waits on the loop's timer and ends as soon as its coroutine is cancelled,
// however long the wait (the stop of a job); how a long wait is cut into pings is the fakes'
// test below.
TEST(Time, RealSleeperWaitsOnTheLoopAndEndsWhenCancelled) {
    asio::io_context io;
    RealSleeper sleeper;
    bool slept = false;
    run(io, [&]() -> asio::awaitable<void> {
        co_await sleeper.sleep(Seconds(0.001));
        slept = true;
    }());
    EXPECT_TRUE(slept);

    asio::cancellation_signal cancel;
    std::exception_ptr ended;
    bool done = false;
    asio::co_spawn(io, sleeper.sleep(Seconds(3600)),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       ended = e;
                       done = true;
                   }));
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    io.restart();
    io.run(); // an hour, were the wait not cancelled
    ASSERT_TRUE(done);
    ASSERT_TRUE(ended);
    try {
        std::rethrow_exception(ended);
    } catch (const asio::system_error &e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

TEST(Time, TheLoopServesTheProgramClockAndItsInstalledSleeper) {
    asio::io_context io;
    auto clock = std::make_shared<FakeClock>();
    const ScopedClock program_time(clock);
    auto sleeper = std::make_shared<FakeSleeper>(clock);
    std::vector<double> seen;
    sleeper->on_sleep = [&](double s) { seen.push_back(s); };
    install_sleeper(io, sleeper);
    auto start = clock->now();
    run(io, [&]() -> asio::awaitable<void> {
        EXPECT_EQ(clock_of(co_await asio::this_coro::executor).get(), clock.get());
        co_await sleep_checking_cancel(2.5, {});
        co_await sleep_for(90);
    }());
    EXPECT_EQ(clock->now() - start, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(92.5)));
    EXPECT_EQ(seen, (std::vector<double>{1, 1, 0.5, 90}));
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{2.5}));

    asio::io_context other; // a loop without fakes gets the real ones
    EXPECT_NE(dynamic_cast<RealSleeper *>(&sleeper_of(other.get_executor())), nullptr);
}

} // namespace
} // namespace morvelta::net
