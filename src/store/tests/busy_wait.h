#pragma once
// For tests that hold the database's write lock: learn when a writer begins to wait for it
// (instead of sleeping and hoping it has), and shorten the busy time-out.

#include "store/db.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvelta::store::test_support {

class WriterWaits {
  public:
    explicit WriterWaits(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(BUSY_TIMEOUT_MS)) {
        set_busy_wait({timeout, [this] {
                           std::lock_guard lock(m_mutex);
                           m_waiting = true;
                           m_cv.notify_all();
                       }});
    }
    ~WriterWaits() { set_busy_wait({}); }
    WriterWaits(const WriterWaits &) = delete;
    WriterWaits &operator=(const WriterWaits &) = delete;

    /// Whether a writer began to wait for the lock within `limit` (a guard against a hang,
    /// not a measure).
    bool arrived(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [this] { return m_waiting; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_waiting = false;
};

} // namespace morvelta::store::test_support
