/*
 * Makes one uncompressed picture out of another: other pixel formats become UYVY, a large picture
 * is shrunk for the low-quality stream, and a Vorq message is decoded to P216. Each path fills in
 * the new frame's info and layout, lets lay_out place its planes in the one shared block, and then
 * writes the pixels there. A source to be converted or scaled must therefore not lie in the same
 * buffer, or laying out the result would overwrite or free it.
 */
#include "send/video/picture_buffer.h"

#include "codecs/kernels/pixel_conversion.h"
#include "codecs/vorq/decoder.h"
#include "convert/converters.h"
#include "send/video/downscale.h"

namespace qel::reference::send {

std::optional<gorlib::picture_size> low_quality_size(const video_frame& frame) {
    constexpr std::int64_t limit = 640;
    const auto even = [](std::int64_t value) { return value & ~std::int64_t{1}; };
    const std::int64_t full_width = frame.info.width, full_height = frame.frame_height();

    // Caps the width first and then the height, keeping the proportions and rounding the derived
    // side down to even. 1920 x 1080 gives 640 x 360; 1080 x 1920 first gives 640 x 1136 and then
    // 360 x 640.
    std::int64_t width = std::min(full_width, limit);
    std::int64_t height = full_width > limit ? even(limit * full_height / full_width) : full_height;
    if (height > limit) {
        width = even(limit * width / height);
        height = limit;
    }
    // The proportions are those of the whole frame, but a field has fewer rows to offer and the
    // scalers can't enlarge.
    height = std::min<std::int64_t>(height, frame.info.height);

    // Rounding can leave nothing: 4000 x 2 would get 640 * 2 / 4000 = 0 rows.
    if (width == 0 || height == 0 || (width == full_width && height == full_height)) return std::nullopt;
    return gorlib::picture_size{static_cast<int>(width), static_cast<int>(height)};
}

video_frame picture_buffer::convert(const video_frame& frame) {
    using enum colorspace_type;
    if (frame.layout == uyvy || frame.layout == p216) return frame;

    video_frame converted{.info = frame.info, .layout = uyvy};
    const auto to = lay_out(converted, frame.layout == bgra || frame.layout == rgba);
    const auto& from = frame.planes;
    const gorlib::picture_size size{frame.info.width, frame.info.height};
    switch (frame.layout) {
        case bgra: pixel_conversion::bgra_to_uyvy(from[0], to[0], to[1], size); break;
        case rgba: pixel_conversion::rgba_to_uyvy(from[0], to[0], to[1], size); break;
        case bgrx: pixel_conversion::bgrx_to_uyvy(from[0], to[0], size); break;
        case rgbx: pixel_conversion::rgbx_to_uyvy(from[0], to[0], size); break;
        case i420: gorlib::yuv420p_to_uyvy(from[0], from[1], from[2], to[0], size); break;
        // YV12 stores V ahead of U, so planes 1 and 2 trade places to reach the converter in I420
        // order.
        case yv12: gorlib::yuv420p_to_uyvy(from[0], from[2], from[1], to[0], size); break;
        default: gorlib::nv12_to_uyvy(from[0], from[1], to[0], size); break;
    }
    return converted;
}

video_frame picture_buffer::scale(const video_frame& frame, gorlib::picture_size size) {
    video_frame small{.info = frame.info, .layout = frame.layout};
    small.info.width = size.width;
    small.info.height = size.height;
    // The rate is the reciprocal of the period, hence the crossed terms.
    small.info.frame_rate_num = frame.period().denominator;
    small.info.frame_rate_den = frame.period().numerator;
    small.info.format = wire::frame_format::progressive;
    small.info.quality = wire::video_quality::low;

    using scaler = void (*)(const scaling&);
    // The third entry is null but never called: lay_out gives UYVY no third plane, and the loop
    // below stops there.
    constexpr std::array<scaler, 3> for_uyvy{scale_bilinear, scale_plane8};
    constexpr std::array<scaler, 3> for_p216{scale_plane16, scale_chroma16, scale_plane16};
    const auto& scalers = frame.layout == colorspace_type::p216 ? for_p216 : for_uyvy;
    const auto to = lay_out(small, frame.has_alpha());
    for (std::size_t i = 0; i < to.size() && to[i].data; ++i)
        scalers[i]({frame.planes[i], {frame.info.width, frame.info.height}, to[i], size});
    return small;
}

std::optional<video_frame> picture_buffer::decode(const wire::stream_message& frame) {
    const std::optional<wire::video_info> info = wire::video_info::read(frame);
    if (!info) return std::nullopt;
    const std::optional<vorq::format_code> format = vorq::format_of(info->fourcc);
    if (!format) return std::nullopt;
    // Made only for the rare frame that has to be made again, so it takes no workers of its own.
    const auto decoder = vorq::decoder::create(*format, info->width, info->height, false);
    if (!decoder) return std::nullopt;

    video_frame picture{.info = *info, .layout = colorspace_type::p216};
    // This claims the buffer before decoding, so even a failed decode invalidates the previous
    // picture.
    const auto to = lay_out(picture, vorq::has_alpha(*format));
    const vorq::output_picture output{.format = vorq::output_format::p216,
                                      .pixels = {to[0].data, to[0].stride},
                                      .chroma = {to[1].data, to[1].stride},
                                      .alpha = {to[2].data, to[2].stride}};
    // The sender makes each field a frame of its own.
    if (!decoder->decode_picture(frame.payload(), output)) return std::nullopt;
    return picture;
}

std::array<gorlib::plane, 3> picture_buffer::lay_out(video_frame& frame, bool alpha) {
    const std::ptrdiff_t width = frame.info.width, height = frame.info.height;
    // Bytes per row. 1920 x 1080 UYVY with alpha needs (3840 + 1920) * 1080 = 6220800 bytes.
    const auto strides = frame.layout == colorspace_type::p216
                             ? std::array<std::ptrdiff_t, 3>{2 * width, 2 * width, alpha ? 2 * width : 0}
                             : std::array<std::ptrdiff_t, 3>{2 * width, alpha ? width : 0, 0};
    const auto needed = static_cast<std::size_t>((strides[0] + strides[1] + strides[2]) * height);
    if (needed > capacity_) {
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        capacity_ = needed;
    }

    std::array<gorlib::plane, 3> planes{};
    std::uint8_t* next = bytes_.get();
    // Planes lie back to back without padding. The first zero stride ends the list, so the
    // optional alpha has to come last.
    for (std::size_t i = 0; i < planes.size() && strides[i] != 0; next += strides[i++] * height)
        frame.planes[i] = planes[i] = {next, strides[i]};
    return planes;
}

}  // namespace qel::reference::send
