#pragma once

#include "codecs/frame_descriptor.h"

namespace Processing::QEL::Codecs {

/// A plain still picture that is shown in place of video that a receiver can't decode. It is a progressive "VRQ2" frame
/// in the standard layout, which every receiver reads.
struct placeholder {
    /// 16:9 at 30000/1001, with the size, `data_size` and `stream_index` of this picture.
    video_frame_descriptor descriptor;

    /// Valid until the process ends.
    buffer_view frame;
};

/// Describes `frame`, a picture of this size, as a placeholder.
inline placeholder describe_placeholder(buffer_view frame, int width, int height, bool high_quality) {
    return {{.data_size = static_cast<std::uint32_t>(frame.size()),
             .fourcc = fourcc::VRQ2,
             .width = width,
             .height = height,
             .frame_rate_n = 30000,
             .frame_rate_d = 1001,
             .aspect_ratio = 16.0F / 9.0F,
             .stream_index = high_quality},
            frame};
}

/// 1920x1080 for the high-quality stream, else 640x360. Encoded at the first call; any thread may call. Throws
/// `std::bad_alloc`.
placeholder placeholder_picture(bool high_quality);

}  // namespace Processing::QEL::Codecs
