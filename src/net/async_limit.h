#pragma once
// An async counting semaphore for one event loop: at most N holders at once, the rest wait
// in arrival order without blocking the loop.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <list>
#include <memory>

namespace morvelta::net {

class AsyncLimit {
  public:
    /// Allows `n` holders at once (`n` >= 1).
    explicit AsyncLimit(std::size_t n);
    AsyncLimit(const AsyncLimit &) = delete;
    AsyncLimit &operator=(const AsyncLimit &) = delete;

    /// A held place; released when destroyed. The limit must outlive its permits.
    class Permit {
      public:
        Permit() = default;
        explicit Permit(AsyncLimit *l) : m_limit(l) {}
        Permit(Permit &&o) noexcept : m_limit(o.m_limit) { o.m_limit = nullptr; }
        // Releasing cancels a waiter's timer at most, which does not fail.
        Permit &operator=(Permit &&o) noexcept; // NOLINT(bugprone-exception-escape)
        ~Permit() { release(); }                // NOLINT(bugprone-exception-escape)
        void release();

      private:
        AsyncLimit *m_limit = nullptr;
    };

    /// Waits for a free place (first come, first served). A cancelled wait (cancellation slot
    /// of the coroutine) leaves the queue and throws asio::system_error operation_aborted.
    asio::awaitable<Permit> acquire();

    std::size_t capacity() const { return m_capacity; }
    /// Places held right now, and the most ever held at once.
    std::size_t in_use() const { return m_capacity - m_free; }
    std::size_t peak() const { return m_peak; }

  private:
    struct Waiter;
    void release_one();
    std::size_t m_capacity;
    std::size_t m_free;
    std::size_t m_peak = 0;
    std::list<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace morvelta::net
