#pragma once

#include <chrono>
#include <cstdint>

#include "recv/sync/media_period.h"

namespace qel::reference::recv {

/// The sum of the durations of a source's frames in nanoseconds. It wraps, so only differences have a meaning.
using source_time = std::uint64_t;

/// The schedule of one of a host's streams against the local clock and the source's. It reads no clock itself.
class genlock_pace {
public:
    /// A source is active for so long after a frame, and a schedule further than this from its clock starts anew.
    static constexpr std::chrono::milliseconds activity_window{250};

    /// The local time before which the next wait does not end.
    std::chrono::nanoseconds next_local() const { return next_local_; }

    /// Books a frame at the local time `now` while the source is silent.
    void follow_local_clock(std::chrono::nanoseconds now, media_period period);

    /// Begins a wait on an active source.
    void resynchronise_if_far_from(source_time source_clock);
    bool is_due(source_time source_clock) const { return ahead_of(source_clock).count() <= 0; }

    /// Books a frame whose wait on an active source began at the local time `now`.
    void follow_source(std::chrono::nanoseconds now, media_period period);

private:
    std::chrono::nanoseconds ahead_of(source_time source_clock) const {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(next_source_ - source_clock));
    }

    std::chrono::nanoseconds next_local_{};
    source_time next_source_ = 0;
};

}  // namespace qel::reference::recv
