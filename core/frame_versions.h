#pragma once

#include "QELlib.h"
#include "core/fourcc.h"
#include "core/namespaces.h"

// The library works on the newest public frame records; the older functions convert at the boundary.
namespace Processing::QEL::Plugins::Lib {

/// Copies the fields that every version of the video record has; the others are 0 or null.
template <class To, class From>
To convert_video_record(const From& from) {
    To to{};
    to.width = from.width;
    to.height = from.height;
    to.fourcc = from.fourcc;
    to.frame_rate_num = from.frame_rate_num;
    to.frame_rate_den = from.frame_rate_den;
    to.aspect_ratio = from.aspect_ratio;
    to.format_type = from.format_type;
    to.timecode = from.timecode;
    to.data = from.data;
    to.line_stride = from.line_stride;
    return to;
}

/// Copies the fields that both versions of the audio record have. The samples are planar floats.
template <class To, class From>
To convert_audio_record(const From& from) {
    To to{};
    to.sample_rate = from.sample_rate;
    to.channel_count = from.channel_count;
    to.sample_count = from.sample_count;
    to.timecode = from.timecode;
    to.data = reinterpret_cast<decltype(to.data)>(from.data);
    to.channel_stride = from.channel_stride;
    if constexpr (requires { to.fourcc; }) to.fourcc = fourcc::FLTp;
    if constexpr (requires { to.metadata = from.metadata; }) {
        to.metadata = from.metadata;
        to.timestamp = from.timestamp;
    }
    return to;
}

}  // namespace Processing::QEL::Plugins::Lib
