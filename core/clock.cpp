#include "core/clock.h"

#include <thread>

namespace Processing::QEL::Plugins::Lib {

using namespace std::chrono_literals;

std::chrono::nanoseconds now_ns() { return std::chrono::steady_clock::now().time_since_epoch(); }

std::int64_t timestamp_100ns() {
    return std::chrono::duration_cast<duration_100ns>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::milliseconds nearest_milliseconds(std::chrono::nanoseconds duration) {
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(duration);
    return duration - whole >= 500us ? whole + 1ms : whole;
}

void sleep_for(std::chrono::nanoseconds duration) {
    if (duration < 0ns) return;
    const auto rounded = nearest_milliseconds(duration);
    if (rounded == 0ms)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(rounded);
}

void sleep_until(std::chrono::nanoseconds time) { sleep_for(time - now_ns()); }

}  // namespace Processing::QEL::Plugins::Lib
