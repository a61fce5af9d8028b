#pragma once

#include <memory>
#include <vector>

#include "codecs/codec_interface.h"

struct OpusMSDecoder;

namespace Processing::QEL::Codecs::details::audio_codec_impl {

/// Decodes Opus packets. Channels 0 and 1 are the first stream, 2 and 3 the second, and so on; the last of an odd count
/// is a mono stream. Lost packets are not concealed.
///
/// `submit` decodes at once, and is refused until the frame before has been fetched.
class opus final : public codec_interface::audio {
public:
    /// Null for any other format, and for a rate or channel count that Opus does not have.
    static std::unique_ptr<audio> create(const audio_frame_descriptor& first);

    bool submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) override;
    bool fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
               std::ptrdiff_t channel_stride) override;

private:
    using decoder_ptr = std::unique_ptr<OpusMSDecoder, void (*)(OpusMSDecoder*)>;

    opus(decoder_ptr decoder, const audio_frame_descriptor& format);

    decoder_ptr decoder_;
    audio_frame_descriptor format_;
    std::vector<float> decoded_;  // interleaved
    int pending_samples_ = 0;
};

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
