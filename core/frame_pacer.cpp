/*
 * Works out when each frame is due and sleeps until then. The clock reading goes from wait into
 * schedule, which advances next_ and returns how early the frame is; wait sleeps for that long,
 * rounded to milliseconds.
 */
#include "core/frame_pacer.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/log/trace.h"

namespace Processing::QEL::Plugins::Lib {

using namespace std::chrono_literals;

double interval::set(double v) {
    period_ = std::chrono::microseconds(std::llround(1'000'000 - 1000 * v));
    return v;
}

std::chrono::nanoseconds frame_pacer::schedule(std::chrono::nanoseconds now, std::uint32_t numerator,
                                               std::uint32_t denominator) {
    // A denominator of 0 counts as 1, which keeps the division below defined.
    const std::int64_t whole = std::max<std::int64_t>(denominator, 1);
    const std::int64_t share = std::min<std::int64_t>(numerator, whole);
    // Adding half the divisor rounds to the nearest nanosecond: 1001/30000 of a one-second period
    // gives 33,366,667.
    const std::chrono::nanoseconds step((period_.count() * share + whole / 2) / whole);

    const auto early = next_ - now;
    // A late frame is booked from now; counting from the missed time would rush the following
    // frames to catch up.
    next_ = std::max(next_, now) + step;
    return early;
}

bool frame_pacer::wait(std::uint32_t numerator, std::uint32_t denominator, const char* trace_category) {
    const auto early = schedule(now_ns(), numerator, denominator);
    const bool in_time = early > 0ns;
    const auto distance = nearest_milliseconds(std::chrono::abs(early));
    if (trace_category) trace(trace_category, in_time ? "Sleep %d" : "Reset %d", static_cast<int>(distance.count()));
    if (in_time && distance > 0ms) sleep_for(distance);
    return in_time;
}

}  // namespace Processing::QEL::Plugins::Lib
