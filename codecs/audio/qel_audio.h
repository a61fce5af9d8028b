#pragma once

#include <memory>

#include "codecs/codec_interface.h"

namespace Processing::QEL::Codecs::details::audio_codec_impl {

/// Decodes "fowt", the library's own audio format: a float scale for each channel, then 16-bit samples, interleaved
/// over the channels whose scale is not 0. The others are silent. A sample of 32767 stands for its channel's scale.
///
/// A second `submit` replaces the pending frame. A `fetch` with nothing pending succeeds and writes nothing.
class qel_audio final : public codec_interface::audio {
public:
    /// Null for any other format.
    static std::unique_ptr<audio> create(const audio_frame_descriptor& first);

    bool submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) override;
    bool fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
               std::ptrdiff_t channel_stride) override;

private:
    audio_frame_descriptor pending_;
    buffer_view frame_;  // empty when nothing is pending
};

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
