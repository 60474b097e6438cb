/*
 * Runs indexed tasks on a fixed set of worker coroutines that pull the next index from one shared
 * state. fan_out spawns the workers and then sleeps on a timer that the last worker to end
 * cancels. A task's failure or the caller's own cancellation goes through cancel_all, which stops
 * new indexes and signals the workers. The state has no lock, so the executor must run its
 * handlers one at a time.
 */
#include "net/fan_out.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <vector>

namespace morvelta::net {

namespace {

struct FanOutState {
    explicit FanOutState(const asio::any_io_executor &ex, std::size_t workers)
        : signals(workers), all_done(ex) {
        all_done.expires_at(asio::steady_timer::time_point::max());
    }
    std::size_t n = 0;
    std::size_t next = 0;
    std::size_t running = 0;
    bool stopping = false;
    std::exception_ptr first_failure;
    std::vector<asio::cancellation_signal> signals;
    asio::steady_timer all_done; // cancelled when the last worker ends
    std::function<asio::awaitable<void>(std::size_t)> task;

    void cancel_all() {
        // Set before the signals go out, so a worker whose task ends normally despite the signal
        // takes no further index.
        stopping = true;
        for (auto &s : signals)
            s.emit(asio::cancellation_type::terminal);
    }
};

// One of `limit` workers: takes the next index until none is left or the fan-out stops.
asio::awaitable<void> worker(std::shared_ptr<FanOutState> st) {
    while (!st->stopping && st->next < st->n) {
        std::size_t i = st->next++;
        co_await st->task(i);
    }
}

} // namespace

asio::awaitable<void> fan_out(std::size_t n, std::size_t limit,
                              std::function<asio::awaitable<void>(std::size_t i)> task) {
    if (n == 0)
        co_return;
    auto ex = co_await asio::this_coro::executor;
    // Never more workers than tasks: n = 3 with limit 10 starts three.
    std::size_t workers = limit == 0 ? n : std::min(n, limit);
    auto st = std::make_shared<FanOutState>(ex, workers);
    st->n = n;
    st->task = std::move(task);
    st->running = workers;

    for (std::size_t w = 0; w < workers; ++w) {
        asio::co_spawn(
            ex, worker(st),
            asio::bind_cancellation_slot(st->signals[w].slot(), [st](std::exception_ptr e) {
                // Only the first exception is kept; the operation_aborted errors that cancel_all
                // then provokes in the other workers are dropped here.
                if (e && !st->first_failure) {
                    st->first_failure = e;
                    st->cancel_all();
                }
                if (--st->running == 0)
                    st->all_done.cancel();
            }));
    }

    // Our own cancellation must reach the workers, and we must outlive them whatever happens,
    // since tasks may hold references into the caller's frame.
    bool throw_before = co_await asio::this_coro::throw_if_cancelled();
    // With throwing switched off, a cancelled wait returns to the loop below instead of leaving
    // the function while workers still run.
    co_await asio::this_coro::throw_if_cancelled(false);
    bool cancelled = false;
    while (st->running > 0) {
        co_await st->all_done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // Workers still running after the wait means that we were cancelled, not that the work is
        // done. The signals go out once, and the loop waits on for the workers to end.
        if (st->running > 0 && !cancelled) {
            cancelled = true;
            st->cancel_all();
        }
    }
    co_await asio::this_coro::throw_if_cancelled(throw_before);
    if (st->first_failure)
        std::rethrow_exception(st->first_failure);
    if (cancelled)
        throw asio::system_error(asio::error::operation_aborted);
}

} // namespace morvelta::net
