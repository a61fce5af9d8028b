#pragma once

#include <cstdint>

#include "QELlib.h"
#include "core/time_arithmetic.h"

namespace qel::reference::recv {

constexpr bool is_field(std::int32_t format_type) {
    return format_type == QELlib_frame_format_type_field_0 || format_type == QELlib_frame_format_type_field_1;
}

/// How long a frame or a block of audio lasts: `count / rate` seconds, where both come from 32-bit fields.
struct media_period {
    std::int64_t count = 0;
    std::int64_t rate = 0;

    static media_period of(const QELlib_video_frame_v2_t& frame) {
        if (frame.frame_rate_den <= 0) return {};
        return {frame.frame_rate_den, std::int64_t{frame.frame_rate_num} * (is_field(frame.format_type) ? 2 : 1)};
    }
    static media_period of(const QELlib_audio_frame_v3_t& frame) { return {frame.sample_count, frame.sample_rate}; }

    /// The others need this to hold.
    bool is_valid() const { return count >= 0 && rate > 0; }

    /// To the nearest unit.
    std::int64_t in_units(std::int64_t units_per_second) const {
        return lib::duration_of(count, rate, units_per_second);
    }
    std::int64_t in_100ns() const { return lib::duration_of(count, rate); }
    std::chrono::nanoseconds in_ns() const { return std::chrono::nanoseconds(in_units(lib::ticks_per_second())); }
};

}  // namespace qel::reference::recv
