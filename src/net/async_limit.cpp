/*
 * Hands out a fixed number of places to coroutines in arrival order. acquire takes a free place at
 * once or queues a Waiter whose timer is set to the end of time; release_one, reached through a
 * Permit, gives the place to the front waiter or returns it to the free count. Nothing here is
 * locked, so all calls belong on one event loop.
 */
#include "net/async_limit.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cassert>

namespace morvelta::net {

struct AsyncLimit::Waiter {
    explicit Waiter(const asio::any_io_executor &ex) : timer(ex) {}
    asio::steady_timer timer;
    bool granted = false;
};

AsyncLimit::AsyncLimit(std::size_t n) : m_capacity(n), m_free(n) { assert(n >= 1); }

// NOLINTNEXTLINE(bugprone-exception-escape): releasing only cancels a timer
AsyncLimit::Permit &AsyncLimit::Permit::operator=(Permit &&o) noexcept {
    if (this != &o) {
        release();
        m_limit = o.m_limit;
        o.m_limit = nullptr;
    }
    return *this;
}

void AsyncLimit::Permit::release() {
    if (m_limit) {
        m_limit->release_one();
        m_limit = nullptr;
    }
}

asio::awaitable<AsyncLimit::Permit> AsyncLimit::acquire() {
    if (m_free > 0 && m_waiters.empty()) {
        --m_free;
        m_peak = std::max(m_peak, in_use());
        co_return Permit(this);
    }
    auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    w->timer.expires_at(asio::steady_timer::time_point::max());
    auto it = m_waiters.insert(m_waiters.end(), w);
    // A grant cancels the timer; so does a cancellation of this coroutine.
    co_await w->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // After a grant `it` is dead, since release_one has already popped the node; the erase below
    // is for a waiter that is still queued.
    if (w->granted)
        co_return Permit(this);
    m_waiters.erase(it);
    throw asio::system_error(asio::error::operation_aborted);
}

void AsyncLimit::release_one() {
    if (!m_waiters.empty()) {
        // The place passes straight to the first waiter; in_use stays the same.
        auto w = std::move(m_waiters.front());
        m_waiters.pop_front();
        // Set before the cancel: this flag is how acquire tells a grant from a cancelled wait.
        w->granted = true;
        w->timer.cancel();
        return;
    }
    ++m_free;
}

} // namespace morvelta::net
