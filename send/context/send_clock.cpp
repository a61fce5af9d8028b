/*
 * Turns local time into timecodes by adding one offset, which each given timecode resets.
 * Synthesised ones are also fitted to the last of their own kind, and texts borrow from the last
 * video or audio timecode.
 */
#include "send/context/send_clock.h"

#include <algorithm>

#include "core/time_arithmetic.h"

namespace qel::reference::send {
namespace {

using lib::wrapping_add;
using lib::wrapping_subtract;

constexpr std::uint64_t farthest_video = 2'500'000;

// Taken as unsigned, so that a gap beyond the signed range still comes out right.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return static_cast<std::uint64_t>(wrapping_subtract(std::max(a, b), std::min(a, b)));
}

}  // namespace

send_clock::send_clock(std::int64_t timecode, std::int64_t now) : offset_(wrapping_subtract(timecode, now)) {}

std::int64_t send_clock::stamp(media kind, std::int64_t given, std::int64_t duration, std::int64_t now) {
    const std::scoped_lock lock(mutex_);
    if (given != QELlib_send_timecode_synthesize) {
        offset_ = wrapping_subtract(given, now);
        return given;
    }
    const std::int64_t current = wrapping_add(now, offset_);
    if (duration <= 0) return current;

    slot& own = kind == media::video ? video_ : audio_;
    // Rounds the time since the last timecode up to whole durations. With a last of 1000 and a
    // duration of 100, a current time of 1130 gives (130 + 99) / 100 = 2 steps and so 1200. One of
    // 1000 gives 0 steps, and the frame takes the earliest next, 1000 + 1500 / 16 = 1093.
    const std::int64_t steps = wrapping_add(wrapping_subtract(current, own.last), duration - 1) / duration;
    own.last = steps >= 1 ? wrapping_add(own.last, steps * duration) : own.earliest_next;
    own.earliest_next = wrapping_add(own.last, 15 * duration / 16);
    return own.last;
}

std::int64_t send_clock::metadata_timecode(std::int64_t now) const {
    const std::scoped_lock lock(mutex_);
    const std::int64_t current = wrapping_add(now, offset_);
    const std::uint64_t to_video = distance(current, video_.last);
    if (to_video >= distance(current, audio_.last)) return audio_.last;
    return to_video > farthest_video ? current : video_.last;
}

}  // namespace qel::reference::send
