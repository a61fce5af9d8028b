#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/codec_interface.h"
#include "codecs/video/compress_settings.h"
#include "codecs/video/scratch_picture.h"
#include "codecs/vorq/encoder.h"

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {

/// The Vorq encoder as a codec, steered by the `compress_settings` in the pictures' metadata.
///
/// `submit` takes the first line of a picture: the view's size is the stride, and the other lines and planes follow it
/// in memory. It encodes at once. `fetch` copies the frame out; its last argument is the destination's capacity.
class compress_port final : public codec_interface::video {
public:
    /// Null unless the picture's layout is one that the port takes and its metadata names a flavour.
    static std::unique_ptr<video> create(const video_frame_descriptor& first);

    bool submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view first_line) override;
    bool fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
               std::ptrdiff_t capacity) override;

private:
    /// An encoder serves for as long as all of this stays the same.
    struct stream_format {
        std::uint32_t layout = 0;
        int width = 0;
        int height = 0;
        bool single_fields = false;
        bool two_fields = false;
        bool interlaced = false;
        std::uint32_t flavour = 0;
        std::optional<int> quality;

        bool operator==(const stream_format&) const = default;
    };

    explicit compress_port(const compress_settings& settings) : settings_(settings) {}

    bool update_settings(const video_frame_descriptor& in);
    bool prepare_encoder(const video_frame_descriptor& in);
    void aim_at_bit_rate(const video_frame_descriptor& in);
    ::vorq::picture prepare_input(gorlib::const_plane first);
    ::vorq::picture convert_input(gorlib::const_plane first);
    std::size_t encode(const ::vorq::picture& source, std::int32_t frame_format);

    compress_settings settings_;
    stream_format format_;
    std::array<named_worker_ptr, 4> workers_;
    std::unique_ptr<::vorq::encoder> encoder_;
    scratch_picture converted_;
    std::vector<std::uint8_t> opaque_line_;  // the alpha plane of an input without one, at stride 0
    std::vector<std::uint8_t> output_;
    video_frame_descriptor pending_;  // all zero when nothing is pending
};

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
