#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/codec_interface.h"
#include "codecs/ffmpeg/decoder.h"
#include "codecs/ffmpeg/parameter_sets.h"

namespace Processing::QEL::Codecs::details::video_codec_impl {

/// Decodes H.264, HEVC and VP9 with FFmpeg, and Vorq with a build of it that has such a decoder. A picture may come out
/// several frames after it went in; it keeps its own times, aspect ratio and metadata. `fetch` writes the layouts of
/// `color_conversion::convert`. A stream that describes a picture much larger than its first frame announced is
/// refused before FFmpeg reads it, and the pictures that FFmpeg keeps of a stream hold at most what an honest one of
/// its announced size would (`picture_room`).
class ffmpeg final : public codec_interface::video {
public:
    /// Null for any other format, without `allow_ffmpeg` in `flags`, and without FFmpeg.
    static std::unique_ptr<video> create(const video_frame_descriptor& first, std::uint64_t flags);

    bool submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) override;
    bool fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
               std::ptrdiff_t stride) override;
    bool drain(video_frame_descriptor& out) override;

private:
    ffmpeg(const ffmpeg_dynamic_loading& av, const AVCodec& codec, const video_frame_descriptor& first);

    /// A copy of a Vorq field that says it is a picture of its own; empty when it is too short for that.
    buffer_view as_single_picture(buffer_view field);

    /// Whether the parameter sets that `input` brings describe no picture above the limit. Takes up its configuration.
    bool admits(const ffmpeg_decoder::packet& input);

    /// Describes the next picture, if there is one; `given` supplies what the decoder does not know.
    bool receive(video_frame_descriptor& out, const video_frame_descriptor& given);

    const std::int64_t most_pixels_;
    std::optional<parameter_set_reader> parameter_sets_;  // of H.264 and HEVC
    picture_room pictures_;                               // outlives the decoder's contexts
    ffmpeg_decoder decoder_;
    std::vector<std::uint8_t> field_copy_;
    video_frame_descriptor last_submitted_;  // without its metadata, which a held picture keeps for itself
};

}  // namespace Processing::QEL::Codecs::details::video_codec_impl
