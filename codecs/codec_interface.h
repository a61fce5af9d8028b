#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/frame_descriptor.h"

/// What every codec offers. A codec serves one thread at a time.
///
/// `submit` takes a frame and `fetch` delivers the result. Both describe in `out` what the next `fetch` will deliver;
/// success with an all-zero `out` means that nothing is pending. `out` is all zero after a failure too, and must not be
/// the same object as the other descriptor.
///
/// The submitted bytes and metadata text must stay alive until the matching `fetch`. `out.metadata` is either the text
/// that was passed in or a copy that is valid until the next call.
namespace Processing::QEL::Codecs::codec_interface {

class audio {
public:
    virtual ~audio() = default;

    virtual bool submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) = 0;

    /// Writes planar float, each channel `channel_stride` bytes after the one before. `requested` must match the
    /// pending frame.
    virtual bool fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
                       std::ptrdiff_t channel_stride) = 0;

    /// Before the codec is let go: `out` describes the first of the frames that it holds back, and each `fetch` the
    /// next. No `submit` follows.
    virtual bool drain(audio_frame_descriptor& out) {
        out = {};
        return true;
    }
};

class video {
public:
    virtual ~video() = default;

    /// `out.fourcc` is the layout that the decoder produces natively.
    virtual bool submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) = 0;

    /// Writes the picture in the layout `requested.fourcc`; the rest of `requested` must match the pending picture.
    /// Further planes follow the first, each `requested.height` times `stride` bytes after the one before; the alpha
    /// plane of "UYVA" has half the stride.
    virtual bool fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
                       std::ptrdiff_t stride) = 0;

    /// Before the codec is let go: `out` describes the first of the pictures that it holds back, as for reordering, and
    /// each `fetch` the next. No `submit` follows.
    virtual bool drain(video_frame_descriptor& out) {
        out = {};
        return true;
    }
};

}  // namespace Processing::QEL::Codecs::codec_interface
