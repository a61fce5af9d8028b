#pragma once

#include <memory>
#include <optional>

#include "send/video/video_frame.h"
#include "wire/stream_message.h"

namespace qel::reference::send {

/// The size of the low-quality picture of a frame or field, within 640 x 640. Nothing when the frame itself has to
/// serve: it is small enough, or too thin to be scaled.
std::optional<gorlib::picture_size> low_quality_size(const video_frame& frame);

/// Holds one uncompressed picture that is made from another. The frames that it gives are valid until its next call.
/// Its memory grows and never shrinks.
class picture_buffer {
public:
    /// The frame as UYVY or P216, with its alpha. One that is so already is not copied.
    video_frame convert(const video_frame& frame);

    /// A UYVY or P216 frame or field as a progressive picture of the low-quality stream.
    video_frame scale(const video_frame& frame, gorlib::picture_size size);

    /// A Vorq frame or field as a P216 picture, with its alpha where it has one, and the message's info, which refers
    /// to the message. Nothing when it can't be decoded.
    std::optional<video_frame> decode(const wire::stream_message& frame);

private:
    /// Gives `frame` the planes of its layout and size in this buffer.
    std::array<gorlib::plane, 3> lay_out(video_frame& frame, bool alpha);

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

}  // namespace qel::reference::send
