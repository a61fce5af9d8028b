#pragma once

#include <memory>

#include "codecs/codec_interface.h"
#include "codecs/ffmpeg/decoder.h"

namespace Processing::QEL::Codecs::details::audio_codec_impl {

/// Decodes AAC with FFmpeg.
class ffmpeg final : public codec_interface::audio {
public:
    /// Null for any other format, and without FFmpeg.
    static std::unique_ptr<audio> create(const audio_frame_descriptor& first);

    bool submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) override;
    bool fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
               std::ptrdiff_t channel_stride) override;

private:
    ffmpeg(const ffmpeg_dynamic_loading& av, const AVCodec& codec, const audio_frame_descriptor& first);

    /// Describes the next frame, if there is one; `given` supplies what the decoder does not know.
    bool receive(audio_frame_descriptor& out, const audio_frame_descriptor& given);

    ffmpeg_decoder decoder_;
};

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
