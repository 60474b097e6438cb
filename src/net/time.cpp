#include "net/time.h"

#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <numeric>

namespace morvelta::net {

asio::awaitable<void> RealSleeper::sleep(Seconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    co_await t.async_wait(asio::use_awaitable);
}

FakeSleeper::FakeSleeper(std::shared_ptr<FakeClock> clock) : m_clock(std::move(clock)) {}

asio::awaitable<void> FakeSleeper::sleep(Seconds d) {
    m_steps.push_back(d.count());
    if (m_clock)
        m_clock->advance(d);
    if (on_sleep)
        on_sleep(d.count());
    // Let the other coroutines of the loop run, as a real wait would.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

double FakeSleeper::total() const { return std::accumulate(m_steps.begin(), m_steps.end(), 0.0); }

namespace {

// Holds the time of one execution context (a job's io_context).
class TimeService : public asio::execution_context::service {
  public:
    using key_type = TimeService;
    static inline asio::execution_context::id id;
    explicit TimeService(asio::execution_context &ctx)
        : asio::execution_context::service(ctx), sleeper(std::make_shared<RealSleeper>()) {}
    void shutdown() override {}
    std::shared_ptr<Sleeper> sleeper;
};

TimeService &service_of(const asio::any_io_executor &ex) {
    return asio::use_service<TimeService>(asio::query(ex, asio::execution::context));
}

} // namespace

void install_sleeper(asio::execution_context &ctx, std::shared_ptr<Sleeper> sleeper) {
    if (sleeper)
        asio::use_service<TimeService>(ctx).sleeper = std::move(sleeper);
}

std::shared_ptr<const Clock> clock_of(const asio::any_io_executor &) { return program_clock(); }
Sleeper &sleeper_of(const asio::any_io_executor &ex) { return *service_of(ex).sleeper; }

asio::awaitable<void> sleep_for(double seconds) {
    auto ex = co_await asio::this_coro::executor;
    // Keep the sleeper alive for the wait even if another is installed meanwhile.
    std::shared_ptr<Sleeper> s = service_of(ex).sleeper;
    co_await s->sleep(Seconds(seconds));
}

} // namespace morvelta::net
