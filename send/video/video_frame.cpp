/*
 * Fills in what a host's record leaves open and finds where the frame's data lies. `prepare` takes
 * the layout from the FourCC; compressed data is then gathered as blocks, and for uncompressed
 * data the start and stride of each plane are computed from the record. A frame with an unknown
 * layout, an unknown format type or impossible sizes keeps empty planes, which is how later code
 * can tell that it can't be sent. The duration and period come from the rate and count a field as
 * half a frame.
 */
#include "send/video/video_frame.h"

#include <cstdlib>

#include "codecs/vorq/format.h"
#include "core/fourcc.h"
#include "core/time_arithmetic.h"
#include "send/host_data.h"

namespace qel::reference::send {
namespace {

using wire::frame_format;

constexpr std::int32_t default_rate_num = 30000, default_rate_den = 1001;

/// Turns the letters of a compressed FourCC to upper case.
constexpr std::uint32_t upper_case(std::uint32_t code) { return code & ~((code & 0x40404040) >> 1); }

colorspace_type layout_of(std::uint32_t code) {
    using namespace fourcc;
    if (is_one_of(code, {VRQ0, VRQ2, VRQ7, vrq0, vrq2, vrq7})) return colorspace_type::vorq;
    if (is_one_of(code, {H264, HEVC, A264, AEVC, h264, hevc, a264, aevc})) return colorspace_type::inter_coded;
    switch (code) {
        case UYVY:
        case UYVA: return colorspace_type::uyvy;
        case BGRA: return colorspace_type::bgra;
        case BGRX: return colorspace_type::bgrx;
        case RGBA: return colorspace_type::rgba;
        case RGBX: return colorspace_type::rgbx;
        case I420: return colorspace_type::i420;
        case YV12: return colorspace_type::yv12;
        case NV12: return colorspace_type::nv12;
        case P216:
        case PA16: return colorspace_type::p216;
        default: return colorspace_type::unknown;
    }
}

// An unknown type gives nothing rather than a default, as `prepare` uses that to leave an
// uncompressed frame without planes.
std::optional<frame_format> format_of(std::int32_t format_type) {
    switch (format_type) {
        case QELlib_frame_format_type_interleaved: return frame_format::interleaved;
        case QELlib_frame_format_type_progressive: return frame_format::progressive;
        case QELlib_frame_format_type_field_0: return frame_format::field_0;
        case QELlib_frame_format_type_field_1: return frame_format::field_1;
        default: return std::nullopt;
    }
}

/// Of the first plane.
int bytes_per_pixel(colorspace_type layout) {
    using enum colorspace_type;
    if (layout == uyvy || layout == p216) return 2;
    return layout == i420 || layout == yv12 || layout == nv12 ? 1 : 4;
}

std::array<gorlib::const_plane, 3> locate_planes(const QELlib_video_frame_v2_t& record, colorspace_type layout) {
    if (!record.data || !vorq::is_valid_size(record.width, record.height)) return {};
    // A stride of 0 means rows without padding, so UYVY of width 1920 gets 3840. The value is kept
    // in 64 bits so that the product below can't overflow; a negative stride is allowed.
    const std::int64_t wide_stride = record.line_stride ? record.line_stride : record.width * bytes_per_pixel(layout);
    // Limits rows times stride to 31 bits before the stride is narrowed and any plane is placed.
    if (std::abs(wide_stride) * std::max(record.height, 2) > INT32_MAX) return {};

    const auto stride = static_cast<std::ptrdiff_t>(wide_stride);
    const gorlib::const_plane first{record.data, stride};
    const auto after = [](gorlib::const_plane before, int lines, std::ptrdiff_t own_stride) {
        return gorlib::const_plane{before.row(lines), own_stride};
    };
    switch (record.fourcc) {
        // Alpha has one byte a pixel where UYVY has two, so its rows are half as long.
        case fourcc::UYVA: return {first, after(first, record.height, stride / 2)};
        case fourcc::NV12:
        case fourcc::P216: return {first, after(first, record.height, stride)};
        case fourcc::PA16: {
            const gorlib::const_plane chroma = after(first, record.height, stride);
            return {first, chroma, after(chroma, record.height, stride)};
        }
        case fourcc::I420:
        case fourcc::YV12: {
            // A stride of 1 or -1 halves to 0, which would put all chroma rows in one place.
            if (stride / 2 == 0) return {};
            const gorlib::const_plane second = after(first, record.height, stride / 2);
            // The rows of 4:2:0 chroma are rounded up: a height of 47 has 24 of them, and the
            // third plane starts after those.
            return {first, second, after(second, (record.height + 1) / 2, stride / 2)};
        }
        default: return {first};
    }
}

}  // namespace

video_frame video_frame::prepare(const QELlib_video_frame_v2_t& record, const QELlib_frame_scatter_t* scatter) {
    const bool has_rate = record.frame_rate_num > 0 && record.frame_rate_den > 0;
    const std::optional<frame_format> format = format_of(record.format_type);
    video_frame frame{.info{.fourcc = record.fourcc,
                            .width = record.width,
                            .height = record.height,
                            .frame_rate_num = has_rate ? record.frame_rate_num : default_rate_num,
                            .frame_rate_den = has_rate ? record.frame_rate_den : default_rate_den,
                            .aspect_ratio = record.aspect_ratio,
                            .format = format.value_or(frame_format::progressive),
                            .timecode = record.timecode,
                            .timestamp = resolve_timestamp(record.timestamp)},
                      .layout = layout_of(record.fourcc)};
    // Uses the height of the whole frame, so a field of 1920x540 gets 1920/1080, about 1.78, and
    // not twice that. The lower limits of 1 keep a size of 0 from dividing by zero.
    if (record.aspect_ratio == 0)
        frame.info.aspect_ratio = static_cast<float>(std::max(record.width, 1)) /
                                  static_cast<float>(std::max<std::int64_t>(frame.frame_height(), 1));

    if (frame.is_compressed()) {
        frame.info.fourcc = upper_case(record.fourcc);
        // Lower-case letters in the FourCC mark the low-quality stream. As `info` keeps the
        // upper-case code only, the difference has to be noted here.
        if (frame.info.fourcc != record.fourcc) frame.info.quality = wire::video_quality::low;
        frame.blocks = gather_blocks(record.data, record.data_size, scatter);
    } else if (format && frame.layout != colorspace_type::unknown) {
        frame.planes = locate_planes(record, frame.layout);
    }
    return frame;
}

wire::media_duration video_frame::period() const {
    if (!is_field()) return {info.frame_rate_den, info.frame_rate_num};
    // Doubling the rate keeps the period exact: 1001/30000 becomes 1001/60000 for a field.
    if (info.frame_rate_num <= INT32_MAX / 2) return {info.frame_rate_den, info.frame_rate_num * 2};
    // The doubled rate would overflow, so the numerator of the period is halved instead, which can
    // lose a half but never reaches 0.
    return {std::max(info.frame_rate_den / 2, 1), info.frame_rate_num};
}

std::int64_t video_frame::duration() const {
    // At 25 frames a second a frame lasts 400,000 units and a field 200,000.
    return lib::duration_of(info.frame_rate_den, info.frame_rate_num) / (is_field() ? 2 : 1);
}

}  // namespace qel::reference::send
