/*
 * Blends each line with its neighbours in place, plane by plane, with samples of 16 bits for P216
 * and PA16 and of 8 bits for everything else, then marks the frame progressive.
 */
#include "recv/input/field_smoothing.h"

#include <vector>

#include "core/byte_order.h"
#include "core/fourcc.h"

namespace qel::reference::recv {
namespace {

/// The first and the last line stand in for their missing neighbours.
template <class Sample>
void vertical_filter_121(std::uint8_t* plane, std::size_t stride, std::size_t line_bytes, std::size_t lines) {
    // Holds the line above as it was before filtering, since the plane already has its mixed
    // value. A column of 0, 100, 0 becomes 25, 50, 25; reading the mixed 50 back for the last line
    // would give 12 instead.
    std::vector<std::uint8_t> unfiltered(plane, plane + line_bytes);
    std::uint8_t* const above = unfiltered.data();
    for (std::size_t y = 0; y < lines; ++y) {
        std::uint8_t* const line = plane + y * stride;
        const std::uint8_t* const below = y + 1 < lines ? line + stride : line;
        for (std::size_t x = 0; x < line_bytes; x += sizeof(Sample)) {
            const auto own = lib::load_le<Sample>(line + x);
            const int sum = lib::load_le<Sample>(above + x) + 2 * own + lib::load_le<Sample>(below + x);
            lib::store_le<Sample>(line + x, static_cast<Sample>(sum / 4));
            lib::store_le<Sample>(above + x, own);
        }
    }
}

}  // namespace

void smooth_fields(video_record& frame) {
    const buffer_layout layout = buffer_layout::of(frame).value();
    const std::size_t stride = frame.line_stride, line_bytes = layout.least_stride, lines = frame.height;
    if (frame.fourcc == fourcc::P216 || frame.fourcc == fourcc::PA16) {
        const std::size_t planes = frame.fourcc == fourcc::PA16 ? 3 : 2;
        for (std::size_t plane = 0; plane < planes; ++plane)
            vertical_filter_121<std::uint16_t>(frame.data + plane * lines * stride, stride, line_bytes, lines);
    } else {
        vertical_filter_121<std::uint8_t>(frame.data, stride, line_bytes, lines);
        // The alpha plane follows the picture's lines, with one byte a pixel and half their
        // stride.
        if (frame.fourcc == fourcc::UYVA)
            vertical_filter_121<std::uint8_t>(frame.data + lines * stride, stride / 2, frame.width, lines);
    }
    frame.format_type = QELlib_frame_format_type_progressive;
}

}  // namespace qel::reference::recv
