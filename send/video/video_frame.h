#pragma once

#include <array>
#include <cstdint>

#include "QELlib.h"
#include "convert/plane.h"
#include "send/video/stream_shape.h"
#include "wire/info_blocks.h"

namespace qel::reference {

/// How a frame's data is laid out. The first nine are uncompressed.
enum class colorspace_type { uyvy, bgra, bgrx, rgba, rgbx, i420, yv12, nv12, p216, vorq, inter_coded, unknown };

namespace send {

/// A host's video frame with its defaults filled in. It refers to the host's memory and copies none of it.
struct video_frame {
    /// A frame that can't be sent comes out without planes and blocks.
    static video_frame prepare(const QELlib_video_frame_v2_t& record, const QELlib_frame_scatter_t* scatter = nullptr);

    bool is_compressed() const { return layout == colorspace_type::vorq || layout == colorspace_type::inter_coded; }
    bool is_field() const {
        return info.format == wire::frame_format::field_0 || info.format == wire::frame_format::field_1;
    }

    bool is_high_quality() const { return info.quality == wire::video_quality::high; }

    /// For an uncompressed frame in one of the two layouts that the encoder takes.
    bool has_alpha() const { return planes[layout == colorspace_type::p216 ? 2 : 1].data != nullptr; }

    /// Of the whole frame, also where this is one field.
    std::int64_t frame_height() const { return std::int64_t{info.height} * (is_field() ? 2 : 1); }

    stream_shape shape() const {
        return {info.fourcc, info.width, frame_height(), info.frame_rate_num, info.frame_rate_den};
    }

    /// How long this frame or field is shown, in seconds and in 100 ns.
    wire::media_duration period() const;
    std::int64_t duration() const;

    /// The FourCC is in upper case for both streams. The metadata is left empty.
    wire::video_info info{};
    colorspace_type layout = colorspace_type::unknown;

    /// Uncompressed: in memory order, with null for those that the format lacks.
    std::array<gorlib::const_plane, 3> planes{};

    /// Compressed.
    wire::byte_ranges blocks{};
};

}  // namespace send
}  // namespace qel::reference
