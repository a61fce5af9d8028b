#include "codecs/codec_holder.h"

#include "core/api_guard.h"

namespace Processing::QEL::Codecs {

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::submit(Descriptor& out, const Descriptor& in, buffer_view frame) {
    Descriptor result;
    const bool taken = lib::guarded([&] {
        if (!format_ || !same_format(*format_, in)) return start_stream(result, in, frame);
        return codec_ && codec_->submit(result, in, frame);
    });
    out = taken ? result : Descriptor();
    return taken;
}

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::fetch(Descriptor& out, const Descriptor& requested, Sample* destination,
                                                    std::ptrdiff_t stride) {
    Descriptor result;
    if (!codec_ || !lib::guarded([&] { return codec_->fetch(result, requested, destination, stride); })) return false;
    out = result;
    return true;
}

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::start_stream(Descriptor& out, const Descriptor& in, buffer_view frame) {
    reset();
    bool served = false;
    for (const std::uint64_t flags : {flags_, std::uint64_t{0}}) {
        std::unique_ptr<Codec> candidate = create_(in, flags);
        if (candidate && candidate->submit(out, in, frame)) {
            codec_ = std::move(candidate);
            format_ = in;
            return true;
        }
        if (candidate) served = true;
        if (flags == 0) break;
    }
    // A codec that refused this frame may well take the next.
    if (!served) format_ = in;
    return false;
}

template class codec_holder<codec_interface::audio, audio_frame_descriptor, float>;
template class codec_holder<codec_interface::video, video_frame_descriptor, std::uint8_t>;

audio_codec_holder::audio_codec_holder(std::uint64_t flags)
    : codec_holder(flags,
                   [](const audio_frame_descriptor& first, std::uint64_t) { return create_audio_codec(first); }) {}

video_codec_holder::video_codec_holder(std::uint64_t flags, const codec_options&, compression compressing)
    : codec_holder(flags, [compressing](const video_frame_descriptor& first, std::uint64_t attempt_flags) {
          return create_video_codec(first, attempt_flags, compressing);
      }) {}

}  // namespace Processing::QEL::Codecs
