#pragma once

#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace qel::reference::send {

/// Makes the timecodes that a host leaves to the library. It runs with the monotonic clock from the last timecode that
/// the host gave, or from the wall clock. Any thread may call it. All times are in 100 ns.
class send_clock {
public:
    enum class media { video, audio };

    static std::int64_t local_time() { return std::chrono::round<lib::duration_100ns>(lib::now_ns()).count(); }

    explicit send_clock(std::int64_t timecode = lib::timestamp_100ns(), std::int64_t now = local_time());

    /// The timecode with which a frame of `duration` goes out. A `given` one stays and sets the clock. A synthesised
    /// one lies a whole number of durations after the last, or 15/16 of one when frames come too fast.
    std::int64_t stamp(media kind, std::int64_t given, std::int64_t duration, std::int64_t now = local_time());

    /// For a text: the timecode of the nearer frame, unless that is video more than 250 ms away.
    std::int64_t metadata_timecode(std::int64_t now = local_time()) const;

private:
    struct slot {
        std::int64_t last = 0;
        std::int64_t earliest_next = 0;
    };

    mutable std::mutex mutex_;
    std::int64_t offset_;  // from local time to timecode
    slot video_;
    slot audio_;
};

}  // namespace qel::reference::send
