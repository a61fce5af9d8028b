#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/// Counts outstanding operations, so that a thread can wait until there are none.
class wait_count {
public:
    /// Decrements the count when it goes out of scope.
    class guard {
    public:
        explicit guard(wait_count& counter) : counter_(counter) {}
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        ~guard() { counter_.decrement(); }

    private:
        wait_count& counter_;
    };

    explicit wait_count(std::uint32_t initial = 0) : count_(initial) {}

    void increment() {
        const std::scoped_lock lock(mutex_);
        ++count_;
    }

    void decrement() {
        // Notifying under the lock lets a woken waiter destroy the counter at once.
        const std::scoped_lock lock(mutex_);
        if (--count_ == 0) zero_.notify_all();
    }

    /// False when the time ran out first. A time-out of 0 means no limit.
    bool wait_zero(std::chrono::milliseconds timeout = {}) {
        const auto is_zero = [this] { return count_ == 0; };
        std::unique_lock lock(mutex_);
        if (timeout.count() != 0) return zero_.wait_for(lock, timeout, is_zero);
        zero_.wait(lock, is_zero);
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::uint32_t count_;
};
