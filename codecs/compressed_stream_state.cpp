/*
 * Filters a received video stream. A frame has to pass the key frame test at a format change and
 * then the sequence check; its format is remembered only after both, so a refused frame can't
 * start a new format.
 */
#include "codecs/compressed_stream_state.h"

#include "codecs/compressed_frame.h"

namespace Processing::QEL::Codecs {
namespace {

bool every_frame_stands_alone(std::uint32_t code) {
    using namespace fourcc;
    return is_one_of(code, {VRQ0, VRQ2, VRQ3, VRQ7}) ||
           is_one_of(code, {NV12, NV16, NV24, YV12, YUY2, YA20, YA22, YA44, AYUV, BGR, BGRA, BGRX, UYVY, UYVA});
}

}  // namespace

bool compressed_stream_state::accept(const video_frame_descriptor& descriptor, buffer_view frame) {
    if (!same_format(format_, descriptor) && !is_keyframe(descriptor, frame)) return false;
    if (check_frame_sequence(descriptor, frame)) return false;
    format_ = descriptor;
    return true;
}

bool compressed_stream_state::check_frame_sequence(const video_frame_descriptor& descriptor, buffer_view frame) {
    if (!is_inter_coded(descriptor.fourcc)) {
        sequence_ = 0;
        return !every_frame_stands_alone(descriptor.fourcc);
    }
    const auto header = compressed_frame_header::read_checked(frame);
    if (!header) return true;
    // The cast makes 0 the successor of 65535. After 7, a frame numbered 9 is refused and
    // `sequence_` stays 7, so 10 fails too; a key frame may carry any number.
    if (!header->keyframe && header->sequence != static_cast<std::uint16_t>(sequence_ + 1)) return true;
    sequence_ = header->sequence;
    return false;
}

}  // namespace Processing::QEL::Codecs
