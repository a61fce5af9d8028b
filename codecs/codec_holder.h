#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codec_factory.h"

namespace Processing::QEL::Codecs {

/// Owns the codec of one stream: makes it at the first frame and replaces it when the format changes, after the frames
/// that the old one held back. `submit`, `fetch` and `drain` are those of `codec_interface`, but never throw, and `out`
/// may be the same object as the other descriptor. Serves one thread at a time.
template <class Codec, class Descriptor, class Sample>
class codec_holder {
public:
    /// A format that no codec serves is not looked up again until the format changes or the holder is reset.
    bool submit(Descriptor& out, const Descriptor& in, buffer_view frame);

    /// Leaves `out` untouched when it fails.
    bool fetch(Descriptor& out, const Descriptor& requested, Sample* destination, std::ptrdiff_t stride);

    bool drain(Descriptor& out);

    /// Releases the codec with whatever it has pending.
    void reset() {
        codec_.reset();
        format_.reset();
        replaced_.reset();
    }

protected:
    using factory = std::function<std::unique_ptr<Codec>(const Descriptor& first, std::uint64_t flags)>;

    codec_holder(std::uint64_t flags, factory create) : flags_(flags), create_(std::move(create)) {}

private:
    bool start_stream(Descriptor& out, const Descriptor& in, buffer_view frame);

    /// Lets `replaced` hand out what it held back before the new codec's first frame, which `out` describes.
    void drain_first(std::unique_ptr<Codec> replaced, Descriptor& out);

    std::uint64_t flags_;
    factory create_;
    std::optional<Descriptor> format_;  // set without a codec when none serves it
    std::unique_ptr<Codec> codec_;
    std::unique_ptr<Codec> replaced_;  // while it hands out what it held back
    Descriptor after_replaced_;        // what `codec_` has pending meanwhile
};

class audio_codec_holder : public codec_holder<codec_interface::audio, audio_frame_descriptor, float> {
public:
    explicit audio_codec_holder(std::uint64_t flags);
};

/// Named settings for video codecs. None of the present codecs has any.
using codec_options = std::vector<std::pair<std::string, int>>;

class video_codec_holder : public codec_holder<codec_interface::video, video_frame_descriptor, std::uint8_t> {
public:
    explicit video_codec_holder(std::uint64_t flags, const codec_options& options = {},
                                compression compressing = compression::forbidden);
};

}  // namespace Processing::QEL::Codecs
