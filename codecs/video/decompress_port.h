#pragma once

#include <memory>

#include "codecs/codec_interface.h"
#include "codecs/video/scratch_picture.h"
#include "codecs/vorq/decoder.h"

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {

/// The Vorq decoder as a codec. `submit` only remembers the frame, and a second one replaces it. `fetch` decodes
/// straight into "UYVY", "UYVA", "P216" and "PA16", and by way of a scratch picture into "BGRA", "BGRX", "RGBA", "RGBX"
/// and "RGB ". With nothing pending it succeeds and writes nothing; a malformed frame fails there and is forgotten.
class decompress_port final : public codec_interface::video {
public:
    /// Null for any format but "VRQ0", "VRQ2", "VRQ4", "VRQ7" and "VRQ9".
    static std::unique_ptr<video> create(const video_frame_descriptor& first);

    bool submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) override;
    bool fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
               std::ptrdiff_t stride) override;

private:
    bool decode(const ::vorq::output_picture& to);
    bool decode_to_rgb(std::uint32_t layout, gorlib::plane to);

    video_frame_descriptor pending_;
    buffer_view frame_;                         // empty when nothing is pending
    std::unique_ptr<::vorq::decoder> decoder_;  // for the format of `pending_`; made at the first fetch
    scratch_picture rgb_scratch_;
};

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
