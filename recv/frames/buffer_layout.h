#pragma once

#include <cstdint>
#include <optional>

#include "QELlib.h"

namespace qel::reference::recv {

using video_record = QELlib_video_frame_v2_t;
using audio_record = QELlib_audio_frame_v3_t;

/// The shape of a frame's buffer as rows of one stride: lines, channels, or the single row of a compressed frame.
struct buffer_layout {
    /// Nothing for an unknown format, for a dimension below 1 and for a frame whose size does not fit 31 bits.
    static std::optional<buffer_layout> of(const video_record& frame);
    static std::optional<buffer_layout> of(const audio_record& frame);

    /// The bytes of the whole buffer; nothing when the stride is too small or they don't fit 31 bits.
    std::optional<std::int32_t> size_with(std::int64_t stride) const;

    std::int32_t least_stride = 0;
    std::int64_t half_rows = 0;  // the alpha lines of UYVA are half as long as the others
    bool is_compressed = false;
};

inline std::int32_t& stride_of(video_record& frame) { return frame.line_stride; }
inline std::int32_t& stride_of(audio_record& frame) { return frame.channel_stride; }

}  // namespace qel::reference::recv
