#pragma once

#include <chrono>
#include <cstdint>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// One second less `v` milliseconds, in whole microseconds.
class interval {
public:
    explicit interval(double v = 0) { set(v); }

    double set(double v);
    std::chrono::nanoseconds period() const { return period_; }

private:
    std::chrono::nanoseconds period_{};
};

/// Holds a caller to a frame rate. Each frame is due one step after the previous one was due, so that jitter does not
/// add up; a late frame starts the schedule anew. Its owner serialises the calls.
class frame_pacer {
public:
    explicit frame_pacer(interval second = interval()) : period_(second.period()) {}

    /// Sleeps until this frame is due and books `numerator / denominator` periods for it, at most one. False when the
    /// frame was late.
    bool wait(std::uint32_t numerator, std::uint32_t denominator, const char* trace_category = nullptr);

    /// The booking of `wait` alone: how early the frame is at `now`. Zero or less means that it is late.
    std::chrono::nanoseconds schedule(std::chrono::nanoseconds now, std::uint32_t numerator, std::uint32_t denominator);

private:
    std::chrono::nanoseconds period_;
    std::chrono::nanoseconds next_{};
};

}  // namespace Processing::QEL::Plugins::Lib
