#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "QELlib.h"

namespace qel::reference::recv {

/// Where the captures of one handle wait. They hold nothing of any receiver meanwhile, so receivers come and go
/// without waiting for them.
class capture_signal {
public:
    /// Makes every waiting capture look again: a frame has come, the status has changed or another receiver serves.
    void interrupt_capture() {
        {
            const std::scoped_lock lock(mutex_);
            ++interruptions_;
        }
        interrupted_.notify_all();
    }

    /// Calls `look` now and after every interruption, until it finds something or the time is up.
    template <class Look>
    QELlib_frame_type_e wait_for(std::uint32_t timeout_ms, Look look) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto has_news = [this, seen = interruptions_] { return interruptions_ != seen; };
            lock.unlock();
            if (const QELlib_frame_type_e found = look(); found != QELlib_frame_type_none) return found;
            if (timeout_ms != QELlib_timeout_infinite && std::chrono::steady_clock::now() >= deadline)
                return QELlib_frame_type_none;

            lock.lock();
            if (timeout_ms == QELlib_timeout_infinite)
                interrupted_.wait(lock, has_news);
            else
                interrupted_.wait_until(lock, deadline, has_news);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable interrupted_;
    std::uint64_t interruptions_ = 0;
};

}  // namespace qel::reference::recv
