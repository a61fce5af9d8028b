/*
 * Passes frames to the primary codec, and turns to a placeholder codec when the primary refuses
 * one. Whether placeholder_ holds a value is the whole switch: submit() sets and clears it, and
 * fetch() and drain() follow it.
 */
#include "recv/input/video_decoder.h"

#include <algorithm>

#include "codecs/compressed_frame.h"
#include "codecs/placeholder.h"

namespace qel::reference::recv {

bool video_decoder::submit(descriptor& out, const descriptor& in, codecs::buffer_view frame) {
    if (same_format(format_, in)) {
        if (!placeholder_) return primary_.submit(out, in, frame);
        // With the format unchanged, the primary is tried again only at a key frame, as it lacks
        // the frames before.
        if (!is_keyframe(in, frame)) return submit_placeholder(out, in);
    }
    format_ = in;
    if (!primary_.submit(out, in, frame)) return submit_placeholder(out, in);
    placeholder_.reset();
    return true;
}

bool video_decoder::submit_placeholder(descriptor& out, const descriptor& in) {
    codecs::placeholder still = codecs::placeholder_picture(true);
    // Each single field is shown as a whole picture, so the rate doubles: 30000/1001 becomes
    // 60000/1001. The product is clamped because it may not fit 32 bits.
    const std::int64_t pictures = std::int64_t{in.frame_rate_n} * (is_single_field(in) ? 2 : 1);
    still.descriptor.frame_rate_n = static_cast<std::int32_t>(std::clamp<std::int64_t>(pictures, INT32_MIN, INT32_MAX));
    still.descriptor.frame_rate_d = in.frame_rate_d;
    still.descriptor.info_value = in.info_value;
    still.descriptor.metadata = in.metadata;
    if (!placeholder_) placeholder_.emplace(options_.flags, options_.preferred_gpus);
    return placeholder_->submit(out, still.descriptor, still.frame);
}

bool video_decoder::fetch(descriptor& out, const descriptor& requested, std::uint8_t* destination,
                          std::ptrdiff_t stride) {
    return (placeholder_ ? *placeholder_ : primary_).fetch(out, requested, destination, stride);
}

// The placeholder holds nothing back.
bool video_decoder::drain(descriptor& out) {
    if (!placeholder_) return primary_.drain(out);
    out = {};
    return true;
}

}  // namespace qel::reference::recv
