/*
 * Keeps a stream supplied with a codec while its format changes. A frame in the known format goes
 * to the current codec; any other goes through `start_stream`, which makes a codec from it and
 * drains the old one. As long as the old codec has frames left, `fetch` reads from it, and the
 * description of the new codec's first frame waits in `after_replaced_`.
 */
#include "codecs/codec_holder.h"

#include "core/api_guard.h"

namespace Processing::QEL::Codecs {
namespace {

bool is_pending(const audio_frame_descriptor& frame) { return frame.samples > 0; }
bool is_pending(const video_frame_descriptor& frame) { return frame.width > 0 && frame.height > 0; }

}  // namespace

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::submit(Descriptor& out, const Descriptor& in, buffer_view frame) {
    // The codec writes to a local, because `out` may be the same object as `in`, which is still
    // being read.
    Descriptor result;
    const bool taken = lib::guarded([&] {
        // A new frame gives up whatever the replaced codec has not handed out yet.
        replaced_.reset();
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
    Codec* const source = replaced_ ? replaced_.get() : codec_.get();
    if (!source || !lib::guarded([&] { return source->fetch(result, requested, destination, stride); })) {
        replaced_.reset();
        return false;
    }
    // If the old codec held two pictures, the first `fetch` describes the second and the next
    // describes none. That is the moment to announce the new codec's frame instead.
    if (replaced_ && !is_pending(result)) {
        replaced_.reset();
        result = after_replaced_;
    }
    out = result;
    return true;
}

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::drain(Descriptor& out) {
    Descriptor result;
    const bool drained = !codec_ || lib::guarded([&] { return codec_->drain(result); });
    out = drained ? result : Descriptor();
    return drained;
}

template <class Codec, class Descriptor, class Sample>
bool codec_holder<Codec, Descriptor, Sample>::start_stream(Descriptor& out, const Descriptor& in, buffer_view frame) {
    // Taken out first, since `reset` would destroy it along with the frames it holds back.
    std::unique_ptr<Codec> replaced = std::move(codec_);
    reset();
    bool served = false;
    for (const std::uint64_t flags : {flags_, std::uint64_t{0}}) {
        std::unique_ptr<Codec> candidate = create_(in, flags);
        if (candidate && candidate->submit(out, in, frame)) {
            codec_ = std::move(candidate);
            format_ = in;
            drain_first(std::move(replaced), out);
            return true;
        }
        if (candidate) served = true;
        // With flags 4 the loop tries 4 and then 0; with flags 0 a second round would only repeat
        // the first.
        if (flags == 0) break;
    }
    // A codec that refused this frame may well take the next.
    if (!served) format_ = in;
    return false;
}

template <class Codec, class Descriptor, class Sample>
void codec_holder<Codec, Descriptor, Sample>::drain_first(std::unique_ptr<Codec> replaced, Descriptor& out) {
    Descriptor held;
    if (!replaced || !replaced->drain(held) || !is_pending(held)) return;
    replaced_ = std::move(replaced);
    // `out` still describes the new codec's frame here and must be saved before it is overwritten.
    after_replaced_ = out;
    out = held;
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations made here.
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
