/*
 * Works out the bits a second and the bytes a frame that a stream should take, from its size, its
 * whole number of frames a second and its FourCC.
 */
#include "send/video/stream_shape.h"

#include <algorithm>

#include "codecs/bit_rate.h"
#include "codecs/frame_descriptor.h"

namespace qel::reference::send {

std::int64_t stream_shape::fps() const { return codecs::frames_per_second(frame_rate_num, frame_rate_den); }

std::int32_t target_bit_rate(const stream_shape& shape, float scale) {
    const int bits = codecs::target_bit_rate(shape.fourcc, shape.width, shape.height, static_cast<int>(shape.fps()));
    if (!fourcc::is_one_of(shape.fourcc, {fourcc::VRQ0, fourcc::VRQ2, fourcc::VRQ7})) return bits;
    // Adding 0.5 makes the cast round to the nearest bit, and the cap keeps a scaled-up rate
    // within 32 bits.
    return static_cast<std::int32_t>(std::min<double>(double{scale} * bits + 0.5, INT32_MAX));
}

std::int32_t target_frame_size(const stream_shape& shape, float scale) {
    // 112,500,000 bits at 30 frames a second give 468,750 bytes; a rate of 0 would divide by zero.
    return shape.fps() == 0 ? 0 : static_cast<std::int32_t>(target_bit_rate(shape, scale) / (8 * shape.fps()));
}

}  // namespace qel::reference::send
