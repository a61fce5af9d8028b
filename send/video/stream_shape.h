#pragma once

#include <cstdint>

namespace qel::reference::send {

/// The size and rate of a stream's whole frames, and its FourCC.
struct stream_shape {
    std::uint32_t fourcc = 0;
    std::int32_t width = 0;
    std::int64_t height = 0;
    std::int32_t frame_rate_num = 0;
    std::int32_t frame_rate_den = 0;

    /// To the nearest whole number; 0 unless the rate is positive.
    std::int64_t fps() const;

    bool operator==(const stream_shape&) const = default;
};

/// Bits a second; 0 for a FourCC that has no target. `scale` counts for the upper-case Vorq codes only.
std::int32_t target_bit_rate(const stream_shape& shape, float scale = 1);

/// Bytes a frame; 0 too when `fps` is.
std::int32_t target_frame_size(const stream_shape& shape, float scale = 1);

}  // namespace qel::reference::send
