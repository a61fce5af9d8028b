/*
 * Converts video frames between V210 and P216 in memory that the caller supplies. `describe`
 * rewrites the target's record first and then tells whether the kernel may run, so a target
 * without pixel memory still receives the format and size.
 */
#include "QELlib.h"
#include "codecs/kernels/pixel_conversion.h"
#include "codecs/kernels/v210.h"
#include "core/api_guard.h"
#include "core/fourcc.h"

namespace {

using video_frame = QELlib_video_frame_v2_t;

gorlib::plane first_plane(const video_frame& frame) { return {frame.data, frame.line_stride}; }
// The second plane follows directly after `height` rows of the first, at the same stride; P216
// memory must therefore hold twice `height` rows.
gorlib::plane second_plane(const video_frame& frame) {
    return {first_plane(frame).row(frame.height), frame.line_stride};
}
gorlib::picture_size size_of(const video_frame& frame) { return {frame.width, frame.height}; }

/// Gives `to` the description of `from` in another format. Tells whether there are pixels to convert.
bool describe(const video_frame* from, video_frame* to, std::uint32_t format) {
    if (!from || !to) return false;
    video_frame described = *from;
    described.fourcc = format;
    // The target keeps its own memory and stride, which the caller must have set to suit the new
    // format.
    described.data = to->data;
    described.line_stride = to->line_stride;
    *to = described;
    return from->data && to->data && !size_of(*from).empty();
}

}  // namespace

void QELlib_util_V210_to_P216(const video_frame* from, video_frame* to) {
    lib::guarded([&] {
        if (describe(from, to, fourcc::P216))
            pixel_conversion::v210_to_p216(first_plane(*from), first_plane(*to), second_plane(*to), size_of(*from));
    });
}

void QELlib_util_P216_to_V210(const video_frame* from, video_frame* to) {
    lib::guarded([&] {
        if (describe(from, to, fourcc::V210))
            pixel_conversion::p216_to_v210(first_plane(*from), second_plane(*from), first_plane(*to), size_of(*from));
    });
}
