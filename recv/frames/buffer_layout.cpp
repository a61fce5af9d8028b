#include "recv/frames/buffer_layout.h"

#include "core/fourcc.h"
#include "recv/frames/frame_formats.h"

namespace qel::reference::recv {
namespace {

std::optional<buffer_layout> uncompressed(std::int64_t row_bytes, std::int64_t half_rows) {
    if (row_bytes <= 0 || row_bytes > INT32_MAX || half_rows <= 0 || half_rows / 2 > INT32_MAX) return std::nullopt;
    const buffer_layout layout{static_cast<std::int32_t>(row_bytes), half_rows};
    if (!layout.size_with(row_bytes)) return std::nullopt;
    return layout;
}

std::optional<buffer_layout> compressed(std::int32_t size) {
    if (size < 0) return std::nullopt;
    return buffer_layout{size, 2, true};
}

}  // namespace

std::optional<buffer_layout> buffer_layout::of(const video_record& frame) {
    const std::int64_t width = frame.width, height = frame.height;
    const std::int64_t pair_bytes = (width + 1) / 2 * 4;
    switch (high_quality_code(frame.fourcc)) {
        case fourcc::UYVY: return uncompressed(pair_bytes, 2 * height);
        case fourcc::UYVA: return uncompressed(pair_bytes, 3 * height);
        case fourcc::P216: return uncompressed(pair_bytes, 4 * height);
        case fourcc::PA16: return uncompressed(pair_bytes, 6 * height);
        case fourcc::BGRA:
        case fourcc::BGRX:
        case fourcc::RGBA:
        case fourcc::RGBX: return uncompressed(4 * width, 2 * height);
        case fourcc::VRQ0:
        case fourcc::VRQ2:
        case fourcc::VRQ7:
        case fourcc::H264:
        case fourcc::HEVC:
        case fourcc::A264:
        case fourcc::AEVC: return compressed(frame.data_size);
        default: return std::nullopt;
    }
}

std::optional<buffer_layout> buffer_layout::of(const audio_record& frame) {
    if (frame.fourcc == fourcc::Opus || frame.fourcc == fourcc::AAC) return compressed(frame.data_size);
    if (frame.fourcc != fourcc::FLTp) return std::nullopt;
    return uncompressed(std::int64_t{sizeof(float)} * frame.sample_count, std::int64_t{2} * frame.channel_count);
}

std::optional<std::int32_t> buffer_layout::size_with(std::int64_t stride) const {
    if (stride < least_stride || stride > INT32_MAX) return std::nullopt;
    const std::int64_t size = stride * half_rows / 2;
    if (size > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(size);
}

}  // namespace qel::reference::recv
