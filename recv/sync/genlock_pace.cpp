#include "recv/sync/genlock_pace.h"

namespace qel::reference::recv {
namespace {

/// The local clock spreads out a burst of source frames, but runs a little fast so that it never holds the host back.
constexpr std::chrono::nanoseconds paced_second = std::chrono::milliseconds(950);

}  // namespace

void genlock_pace::follow_local_clock(std::chrono::nanoseconds now, media_period period) {
    next_local_ = now + period.in_ns();
    next_source_ = 0;
}

void genlock_pace::resynchronise_if_far_from(source_time source_clock) {
    const std::chrono::nanoseconds ahead = ahead_of(source_clock);
    if (ahead > activity_window || ahead < -activity_window) next_source_ = source_clock;
}

void genlock_pace::follow_source(std::chrono::nanoseconds now, media_period period) {
    next_source_ += static_cast<source_time>(period.in_ns().count());
    next_local_ = now + std::chrono::nanoseconds(period.in_units(paced_second.count()));
}

}  // namespace qel::reference::recv
