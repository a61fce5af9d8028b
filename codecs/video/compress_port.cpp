/*
 * Compresses each picture with the Vorq encoder during `submit` and keeps the result until it is
 * fetched. The steps of `submit` build on each other: the metadata settles the flavour and
 * quality, these and the picture settle the stream format, and a change of that format replaces
 * the encoder. Only then are the pixels located or converted, because the stream format says how
 * to read them. The encoded bytes wait in `output_`, described by `pending_`, until a fetch
 * succeeds or another picture is submitted.
 */
#include "codecs/video/compress_port.h"

#include <algorithm>
#include <utility>

#include "codecs/bit_rate.h"
#include "codecs/kernels/pixel_conversion.h"
#include "codecs/video/picture_layout.h"
#include "convert/converters.h"

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {
namespace {

using ::vorq::input_format;
using ::vorq::source_plane;

// Handed to a new encoder when the metadata sets no quality; the rate thresholds steer it from
// there.
constexpr int starting_quality = 96;
constexpr int two_field_version = 1;
constexpr int ultra_hd_width = 3840;
constexpr int ultra_hd_height = 2160;

/// In the first plane; 0 for a layout that the port does not take.
std::size_t bytes_per_pixel(std::uint32_t layout) {
    using namespace fourcc;
    if (is_one_of(layout, {NV12, YV12})) return 1;
    if (is_one_of(layout, {UYVY, UYVA, YUY2, P216, PA16})) return 2;
    if (is_one_of(layout, {BGRA, BGRX, BGR, AYUV})) return 4;
    return 0;
}

bool accepts_format(const video_frame_descriptor& picture) { return bytes_per_pixel(picture.fourcc) != 0; }

// Only the first line is in view, so this can check that the stride holds a row of pixels, but not
// that the other rows are there.
bool is_whole_picture(const video_frame_descriptor& picture, buffer_view first_line) {
    // These layouts have one chroma row for two lines, so a picture of one line would have no
    // chroma at all.
    const bool needs_two_lines = fourcc::is_one_of(picture.fourcc, {fourcc::NV12, fourcc::YV12});
    return is_usable_size({picture.width, picture.height}) && (picture.height > 1 || !needs_two_lines) &&
           first_line.size() >= picture.width * bytes_per_pixel(picture.fourcc);
}

// Alpha outranks size, and either dimension is enough for the large flavour: 3840x1600 gives VRQ0,
// 1920x1080 gives VRQ2.
std::uint32_t automatic_flavour(const video_frame_descriptor& picture) {
    if (picture.has_alpha) return fourcc::VRQ7;
    return picture.width >= ultra_hd_width || coded_height(picture) >= ultra_hd_height ? fourcc::VRQ0 : fourcc::VRQ2;
}

// Has to agree with the planes that `prepare_input` returns. Below 16 bits the flavour decides, so
// a UYVA picture bound for VRQ2 is declared as plain `uyvy`.
input_format input_format_of(std::uint32_t layout, std::uint32_t flavour) {
    if (layout == fourcc::P216 || layout == fourcc::PA16) return input_format::p216;
    return flavour == fourcc::VRQ7 ? input_format::uyva : input_format::uyvy;
}

source_plane as_source(gorlib::const_plane plane) { return {plane.data, plane.stride}; }

}  // namespace

std::unique_ptr<codec_interface::video> compress_port::create(const video_frame_descriptor& first) {
    compress_settings settings;
    if (!accepts_format(first) || !settings.parse_settings(first.metadata)) return nullptr;
    return std::unique_ptr<video>(new compress_port(settings));
}

bool compress_port::submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view first_line) {
    // Drops an unfetched frame before any check, so a refused picture leaves nothing pending.
    out = pending_ = {};
    if (!accepts_format(in) || !is_whole_picture(in, first_line)) return false;
    if (!update_settings(in) || !prepare_encoder(in)) return false;
    // A fixed quality needs no rate control. The second field keeps the thresholds that were set
    // for the first.
    if (!settings_.quality && in.frame_format != frame_formats::field_1) aim_at_bit_rate(in);

    const std::size_t size = encode(prepare_input({first_line.data(), std::ssize(first_line)}), in.frame_format);
    if (size == 0) return false;

    pending_ = in;
    pending_.fourcc = format_.flavour;
    pending_.has_alpha = format_.flavour == fourcc::VRQ7;
    pending_.data_size = static_cast<std::uint32_t>(size);
    // `pending_` outlives this call, so it must not keep the caller's pointer.
    pending_.metadata = nullptr;
    out = pending_;
    return true;
}

bool compress_port::fetch(video_frame_descriptor& out, const video_frame_descriptor& requested,
                          std::uint8_t* destination, std::ptrdiff_t capacity) {
    out = {};
    // A request that does not match, or a buffer that is too small, leaves the frame pending for
    // another try. `std::cmp_greater` compares by value despite the mixed signs, so a negative
    // capacity counts as too small.
    if (pending_.data_size == 0 || requested.fourcc != pending_.fourcc || requested.width != pending_.width ||
        coded_height(requested) != coded_height(pending_) || requested.data_size != pending_.data_size ||
        std::cmp_greater(pending_.data_size, capacity))
        return false;

    std::copy_n(output_.begin(), pending_.data_size, destination);
    pending_ = {};
    return true;
}

bool compress_port::update_settings(const video_frame_descriptor& in) {
    compress_settings wanted = settings_;
    // The result is ignored on purpose of continuity: a picture whose metadata names no flavour
    // goes on with the settings of the one before.
    wanted.parse_settings(in.metadata);
    // The choice replaces `automatic` in the stored settings, so later pictures without metadata
    // keep the chosen flavour.
    if (wanted.flavour == compress_settings::automatic) wanted.flavour = automatic_flavour(in);
    // Checked on the copy, so a flavour that the encoder does not know leaves `settings_`
    // unchanged.
    if (!::vorq::format_of(wanted.flavour)) return false;
    settings_ = wanted;
    return true;
}

bool compress_port::prepare_encoder(const video_frame_descriptor& in) {
    const bool progressive = in.frame_format == frame_formats::progressive;
    // A progressive picture is coded as two fields only at version 1, an interleaved one always, a
    // single field never. The version is not compared itself but takes effect through
    // `two_fields`.
    const stream_format wanted{
        .layout = in.fourcc,
        .width = in.width,
        .height = in.height,
        .single_fields = is_single_field(in),
        .two_fields = progressive ? settings_.version == two_field_version : !is_single_field(in),
        .interlaced = !progressive,
        .flavour = settings_.flavour,
        .quality = settings_.quality,
    };
    // The null check matters after a failed creation: `format_` already matches then, and the next
    // picture must try again.
    if (encoder_ && wanted == format_) return true;

    // Reset before `format_` changes, so that if an allocation below throws, no old encoder is
    // left to be taken for one of the new format.
    encoder_.reset();
    format_ = wanted;
    // The workers outlast the encoders; only empty slots are filled.
    for (named_worker_ptr& worker : workers_)
        if (!worker) worker = named_worker_create(false, "vrqc");
    // Two bytes for each pixel are enough for a line of 16-bit alpha, and bytes of 0xFF read as
    // the maximum at either depth: 255 or 65535.
    opaque_line_.assign(in.width * sizeof(std::uint16_t), 0xFF);
    output_.resize(::vorq::output_capacity(in.width, in.height, format_.flavour == fourcc::VRQ7));
    // With two fields the encoder works on one field at a time, so 1080 lines make an encoder of
    // 540.
    encoder_ = ::vorq::encoder::create({.width = in.width,
                                        .height = format_.two_fields ? in.height / 2 : in.height,
                                        .input = input_format_of(in.fourcc, format_.flavour),
                                        .format = *::vorq::format_of(format_.flavour),
                                        .quality = format_.quality.value_or(starting_quality)},
                                       workers_);
    return encoder_ != nullptr;
}

void compress_port::aim_at_bit_rate(const video_frame_descriptor& in) {
    const int rate = frames_per_second(in.frame_rate_n, in.frame_rate_d);
    int bits = target_bit_rate(format_.flavour, in.width, coded_height(in), rate);
    // The encoder steers by the size of the first field.
    if (format_.single_fields || format_.two_fields) bits /= 2;
    // The threshold is in bytes for each coded picture. A target of 120,000,000 bits at 30 frames
    // per second gives 500,000, or 250,000 when the halving for fields applies. The check on the
    // rate avoids a division by zero.
    encoder_->set_rate_thresholds(rate > 0 ? bits / 8 / rate : 0);
}

::vorq::picture compress_port::prepare_input(gorlib::const_plane first) {
    const source_plane pixels = as_source(first);
    const source_plane opaque{opaque_line_.data(), 0};
    const int height = format_.height;
    switch (format_.layout) {
        case fourcc::UYVY: return {{pixels, opaque}};
        case fourcc::UYVA: return {{pixels, narrow_plane_after(pixels, height)}};
        case fourcc::P216: return {{pixels, plane_after(pixels, height), opaque}};
        // The 16-bit alpha has the full stride and lies behind two planes of equal size, at row
        // 2160 for a height of 1080. The 8-bit alpha of UYVA has half the stride and follows the
        // pixels directly.
        case fourcc::PA16: return {{pixels, plane_after(pixels, height), plane_after(pixels, 2 * height)}};
        default: return convert_input(first);
    }
}

::vorq::picture compress_port::convert_input(gorlib::const_plane first) {
    using namespace pixel_conversion;
    const picture_size size{format_.width, format_.height};
    const auto [uyvy, alpha] = converted_.as_uyva(size);
    switch (format_.layout) {
        // Layouts with alpha return here; the others break out and get the opaque line below.
        case fourcc::BGRA: bgra_to_uyvy(first, uyvy, alpha, size); return {{as_source(uyvy), as_source(alpha)}};
        case fourcc::AYUV: ayuv_to_uyva(first, uyvy, alpha, size); return {{as_source(uyvy), as_source(alpha)}};
        case fourcc::BGRX: bgrx_to_uyvy(first, uyvy, size); break;
        case fourcc::BGR: bgr_to_uyvy(first, uyvy, size); break;
        case fourcc::YUY2: yuy2_to_uyvy(first, uyvy, size); break;
        case fourcc::NV12: gorlib::nv12_to_uyvy(first, plane_after(first, size.height), uyvy, size); break;
        case fourcc::YV12: {
            // V comes first in YV12, while the converter takes U before V. Both have half the
            // stride and half the rows, so for 1080 lines U starts 540 narrow rows after V.
            const const_plane v = narrow_plane_after(first, size.height);
            gorlib::yuv420p_to_uyvy(first, plane_after(v, size.height / 2), v, uyvy, size);
            break;
        }
    }
    return {{as_source(uyvy), source_plane{opaque_line_.data(), 0}}};
}

std::size_t compress_port::encode(const ::vorq::picture& source, std::int32_t frame_format) {
    switch (frame_format) {
        // For a whole frame `two_fields` decides, not the frame format, so a progressive picture
        // at version 1 takes the interlaced path.
        case frame_formats::progressive:
        case frame_formats::interleaved:
            return format_.two_fields ? encoder_->encode_interlaced(source, output_)
                                      : encoder_->encode_progressive(source, output_);
        case frame_formats::field_0: return encoder_->encode_field(source, output_, 0);
        case frame_formats::field_1: return encoder_->encode_field(source, output_, 1);
        // `submit` takes a size of 0 as failure.
        default: return 0;
    }
}

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
