#pragma once

#include <cstdint>
#include <span>

#include "QELlib_plugin.h"
#include "core/fourcc.h"

// The descriptors themselves are in QELlib_plugin.h, since plug-ins share them. A default one is all zero.
namespace Processing::QEL::Codecs {

/// The bytes of one frame, which belong to the caller.
using buffer_view = std::span<const std::uint8_t>;

/// The values of `video_frame_descriptor::frame_format`.
namespace frame_formats {
inline constexpr std::int32_t progressive = 0, field_0 = 1, field_1 = 2, interleaved = 3;
}

constexpr bool is_single_field(const video_frame_descriptor& frame) {
    return frame.frame_format == frame_formats::field_0 || frame.frame_format == frame_formats::field_1;
}

/// The lines of the whole frame, also where it travels as single fields.
constexpr std::int64_t coded_height(const video_frame_descriptor& frame) {
    return std::int64_t{frame.height} * (is_single_field(frame) ? 2 : 1);
}

/// Whether one codec can serve both frames.
constexpr bool same_format(const video_frame_descriptor& a, const video_frame_descriptor& b) {
    return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height;
}

constexpr bool same_format(const audio_frame_descriptor& a, const audio_frame_descriptor& b) {
    return a.fourcc == b.fourcc && a.channels == b.channels && a.sample_rate == b.sample_rate;
}

}  // namespace Processing::QEL::Codecs

namespace codecs = Processing::QEL::Codecs;
