#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "QELlib.h"
#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// The unit of timecodes and timestamps.
using duration_100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

/// The monotonic clock, for measuring, waiting and pacing.
std::chrono::nanoseconds now_ns();

constexpr std::int64_t ticks_per_second() { return std::nano::den; }

/// The wall clock in 100 ns units since the Unix epoch. It follows changes of the system clock.
std::int64_t timestamp_100ns();

/// To the nearest millisecond, halves up.
std::chrono::milliseconds nearest_milliseconds(std::chrono::nanoseconds duration);

/// Sleeps for the nearest whole number of milliseconds, and only yields when that is 0. Signals don't shorten it. A
/// negative duration returns at once.
void sleep_for(std::chrono::nanoseconds duration);

/// `sleep_for` until a time of `now_ns`.
void sleep_until(std::chrono::nanoseconds time);

/// Waits for `ready` with a time-out of the public interface, where `QELlib_timeout_infinite` means no limit.
template <class Predicate>
bool wait_with_timeout(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::uint32_t timeout_ms,
                       Predicate ready) {
    if (timeout_ms == 0) return ready();
    if (timeout_ms != QELlib_timeout_infinite)
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    changed.wait(lock, ready);
    return true;
}

}  // namespace Processing::QEL::Plugins::Lib
