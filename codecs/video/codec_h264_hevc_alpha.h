#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec_holder.h"
#include "codecs/video/scratch_picture.h"

namespace Processing::QEL::Codecs::details::video_codec_impl {

/// Decodes "A264" and "AEVC": H.264 or HEVC pictures of twice the height, with the colour in the top half and the alpha
/// as the luma of the bottom half. Those luma values are taken as they are, without expanding their range.
///
/// `fetch` writes "UYVY", "UYVA" and the four-byte RGB layouts, whose fourth byte is always the alpha; also "NV12" from
/// an 8-bit stream, and "P216" and "PA16" from a deeper one.
class codec_h264_hevc_alpha final : public codec_interface::video {
public:
    /// Null for any other format. The inner decoder is looked for, with `flags`, at the first `submit`.
    static std::unique_ptr<video> create(const video_frame_descriptor& first, std::uint64_t flags);

    bool submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) override;
    bool fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
               std::ptrdiff_t stride) override;
    bool drain(video_frame_descriptor& out) override;

private:
    explicit codec_h264_hevc_alpha(std::uint64_t flags) : inner_(flags) {}

    /// Turns the inner decoder's description of its pending picture into this codec's.
    void describe_pending(video_frame_descriptor& picture);

    bool split_16_bit(gorlib::plane staged, std::uint32_t layout, gorlib::plane to, gorlib::picture_size size);

    video_codec_holder inner_;
    bool sixteen_bit_ = false;  // of the pending picture
    scratch_picture staging_;   // the picture of twice the height
    scratch_picture narrowed_;  // its 8-bit form on the way to RGB
};

}  // namespace Processing::QEL::Codecs::details::video_codec_impl
