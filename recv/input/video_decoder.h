#pragma once

#include "recv/input/decoder_options.h"

namespace qel::reference::recv {

/// Decodes a stream, and shows one that no codec takes as the placeholder picture at the stream's own rate. Serves one
/// thread at a time.
class video_decoder final : public codecs::codec_interface::video {
public:
    using descriptor = codecs::video_frame_descriptor;

    explicit video_decoder(const decoder_options& options)
        : options_(options), primary_(options.flags, options.preferred_gpus) {}

    bool submit(descriptor& out, const descriptor& in, codecs::buffer_view frame) override;
    bool fetch(descriptor& out, const descriptor& requested, std::uint8_t* destination, std::ptrdiff_t stride) override;
    bool drain(descriptor& out) override;

    const decoder_options& options() const { return options_; }

private:
    bool submit_placeholder(descriptor& out, const descriptor& in);

    const decoder_options options_;
    descriptor format_;
    codecs::video_codec_holder primary_;
    std::optional<codecs::video_codec_holder> placeholder_;
};

}  // namespace qel::reference::recv
