#pragma once

#include <cstdint>
#include <optional>

#include "core/fourcc.h"

namespace qel::reference::recv {

/// How frames are to reach the host; fixed when its handle is made.
struct receiver_options {
    /// For a `QELlib_recv_color_format_e`; nothing for any other number.
    static std::optional<receiver_options> for_color_format(std::int32_t color_format, bool allow_fields);

    /// Whether frames of this code reach the host compressed.
    bool passes_video(std::uint32_t code) const;
    bool passes_audio(std::uint32_t code) const;

    /// Whether the host has asked for any compressed video, and whether for nothing else.
    bool passes_compressed() const { return pass_through_level > 0; }
    bool never_decodes() const { return pass_through_level == 1; }

    std::uint32_t layout_no_alpha = fourcc::UYVY;
    std::uint32_t layout_alpha = fourcc::UYVA;
    bool native_yuv = false;  // H.264 and HEVC keep their own bit depth
    bool fields_as_sent = false;
    int pass_through_level = 0;
    int audio_pass_through_level = 0;
    bool smooth_fields = false;
};

}  // namespace qel::reference::recv
