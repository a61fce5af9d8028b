/*
 * Holds one compressed frame and decodes it only when it is fetched, in the layout asked for then.
 * `submit` checks the frame and keeps a view of it, not a copy, so the bytes must stay in place
 * until the fetch. `fetch` lays the planes of the layout over the destination, and `decode` uses
 * up the frame, creating a decoder if there is none. That decoder serves the following frames
 * until their format changes.
 */
#include "codecs/video/decompress_port.h"

#include <utility>

#include "codecs/kernels/pixel_conversion.h"
#include "codecs/video/picture_layout.h"

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {

using ::vorq::output_format;
using ::vorq::output_plane;

std::unique_ptr<codec_interface::video> decompress_port::create(const video_frame_descriptor& first) {
    return ::vorq::format_of(first.fourcc) ? std::make_unique<decompress_port>() : nullptr;
}

bool decompress_port::submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) {
    out = {};
    // Cleared before the checks, so a refused frame also drops the one that was waiting.
    frame_ = {};
    const auto format = ::vorq::format_of(in.fourcc);
    if (!format || !is_usable_size({in.width, in.height}) || !::vorq::frame_header::read(frame)) return false;

    // Must run before `pending_` is replaced, as the decoder was made from the old description.
    // That description stays after its frame is used up, which keeps this comparison valid.
    if (!same_format(pending_, in)) decoder_.reset();
    frame_ = frame;
    pending_ = in;
    pending_.has_alpha = ::vorq::has_alpha(*format);
    out = pending_;
    // Only the caller's copy names the decoded layout; `pending_` keeps the compressed format,
    // from which `decode` creates the decoder.
    out.fourcc = out.has_alpha ? fourcc::UYVA : fourcc::UYVY;
    return true;
}

bool decompress_port::fetch(video_frame_descriptor& out, const video_frame_descriptor& requested,
                            std::uint8_t* destination, std::ptrdiff_t stride) {
    out = {};
    if (frame_.empty()) return true;
    // A mismatch leaves the frame waiting, since only `decode` takes it out.
    if (requested.width != pending_.width || requested.height != pending_.height ||
        requested.frame_format != pending_.frame_format)
        return false;

    const int height = pending_.height;
    const output_plane first{destination, stride};
    switch (requested.fourcc) {
        case fourcc::UYVY: return decode({.pixels = first});
        case fourcc::UYVA: return decode({.pixels = first, .alpha = narrow_plane_after(first, height)});
        case fourcc::P216: return decode({output_format::p216, first, plane_after(first, height)});
        case fourcc::PA16:
            return decode({output_format::p216, first, plane_after(first, height), plane_after(first, 2 * height)});
        case fourcc::BGRA:
        case fourcc::BGRX:
        case fourcc::RGBA:
        case fourcc::RGBX:
        case fourcc::RGB: return decode_to_rgb(requested.fourcc, {destination, stride});
        default: return false;
    }
}

bool decompress_port::decode(const ::vorq::output_picture& to) {
    // Taken out before anything can fail, so a frame that does not decode is not tried twice.
    const buffer_view frame = std::exchange(frame_, {});
    // `submit` has checked the format, so the optional has a value here.
    if (!decoder_)
        decoder_ = ::vorq::decoder::create(*::vorq::format_of(pending_.fourcc), pending_.width, pending_.height);
    if (!decoder_) return false;

    switch (pending_.frame_format) {
        case frame_formats::progressive:
        case frame_formats::interleaved: return decoder_->decode_frame(frame, to);
        case frame_formats::field_0:
        case frame_formats::field_1: return decoder_->decode_picture(frame, to);
        default: return false;
    }
}

bool decompress_port::decode_to_rgb(std::uint32_t layout, gorlib::plane to) {
    using namespace pixel_conversion;
    const picture_size size{pending_.width, pending_.height};
    // BGRX, RGBX and RGB carry no alpha from the stream, so for them the decoder gets a null alpha
    // pointer.
    const bool with_alpha = pending_.has_alpha && (layout == fourcc::BGRA || layout == fourcc::RGBA);
    const auto [uyvy, alpha] = rgb_scratch_.as_uyva(size);
    if (!decode({.pixels = {uyvy.data, uyvy.stride}, .alpha = {with_alpha ? alpha.data : nullptr, alpha.stride}}))
        return false;

    const bool blue_first = layout == fourcc::BGRA || layout == fourcc::BGRX;
    // RGB has to be handled first: `blue_first` is false for it, and the branches below would
    // write it as four-byte RGBA.
    if (layout == fourcc::RGB)
        uyvy_to_rgb24(uyvy, to, size);
    else if (with_alpha)
        (blue_first ? uyva_to_bgra : uyva_to_rgba)(uyvy, alpha, to, size, gorlib::bt709);
    else
        (blue_first ? uyvy_to_bgra : uyvy_to_rgba)(uyvy, to, size, gorlib::bt709);
    return true;
}

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
