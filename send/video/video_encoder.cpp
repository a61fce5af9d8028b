/*
 * Turns a host's frame into packs that hold a high-quality and a low-quality message. The frame is
 * trimmed to even sizes and checked, then converted under the lock; an interleaved one is split
 * into its two fields, which are compressed one after the other. For each picture the worker makes
 * the low-quality message while the calling thread makes the other, and both are done before the
 * pack is delivered. The lock is still held during `deliver`, so a handler must not call `encode`
 * on the same encoder.
 */
#include "send/video/video_encoder.h"

#include "core/api_guard.h"
#include "core/time_arithmetic.h"
#include "send/host_data.h"

namespace qel::reference::send {
namespace {

using wire::frame_format;

bool can_be_encoded(const video_frame& frame) {
    using enum colorspace_type;
    // `has_alpha` looks at the planes, which tells something for UYVY and P216 only. For the
    // layouts that are converted first, the layout itself says whether there is alpha.
    const bool is_converted = frame.layout != uyvy && frame.layout != p216;
    const bool alpha = is_converted ? frame.layout == bgra || frame.layout == rgba : frame.has_alpha();
    return frame.planes[0].data && frame.info.width >= 2 && frame.info.height >= 2 &&
           vorq::output_capacity(frame.info.width, frame.info.height, alpha) <= INT32_MAX;
}

/// Field 0 or 1 of an interleaved frame, in the frame's own memory.
video_frame field_of(const video_frame& frame, int index) {
    video_frame field = frame;
    field.info.height /= 2;
    // Must come before the timecode is set: `duration` halves its result only once the format says
    // that this is a field.
    field.info.format = index == 0 ? frame_format::field_0 : frame_format::field_1;
    field.info.timecode = lib::wrapping_add(frame.info.timecode, index * field.duration());
    // A field is every other row, so it starts at row 0 or 1 and steps by twice the stride.
    for (gorlib::const_plane& plane : field.planes)
        if (plane.data) plane = {plane.row(index), 2 * plane.stride};
    return field;
}

}  // namespace

video_encoder::video_encoder(const vorq_settings& settings, memory::allocator& low_pool, memory::allocator& high_pool)
    : high_(settings, high_pool),
      low_(settings, low_pool),
      low_quality_worker_(named_worker_create(true, "qels:lowQ")) {}

void video_encoder::encode(video_frame frame, const char* metadata, const pack_handler& deliver) {
    frame.info.width &= ~1;
    if (!frame.is_field()) frame.info.height &= ~1;
    if (!can_be_encoded(frame)) return;

    const char* const text = checked_metadata(metadata);
    const lib::color_info colors = frame_colors(text);
    frame.info.metadata = text;

    const std::scoped_lock lock(mutex_);
    const video_frame picture = converted_.convert(frame);
    if (picture.info.format != frame_format::interleaved) return dispatch_video(picture, colors.is_hdr(), deliver);

    dispatch_video(field_of(picture, 0), colors.is_hdr(), deliver);
    // The second field carries just the colours, so that the host's metadata goes out once for the
    // whole frame.
    const std::string colors_alone = colors.to_xml();
    video_frame second = field_of(picture, 1);
    second.info.metadata = colors_alone;
    dispatch_video(second, colors.is_hdr(), deliver);
}

void video_encoder::dispatch_video(const video_frame& picture, bool hdr, const pack_handler& deliver) {
    // Read once, so that both messages of a pack keep to the same features even if another thread
    // changes them meanwhile.
    const vorq_features allowed = allowed_;
    const std::optional<gorlib::picture_size> small = low_quality_size(picture);
    buffer_pack pack;
    wire::message_ptr& high = pack.messages[buffer_pack::high_keyframe];
    wire::message_ptr& low = pack.messages[buffer_pack::low_keyframe];

    const auto make_low_quality = [&] { low = low_.compress(scaled_.scale(picture, *small), allowed); };
    if (small) named_worker_post_or_run(low_quality_worker_.get(), make_low_quality);
    // The worker's task refers to this function's locals. An exception that left here before the
    // wait below would destroy them while the task may still run, hence the guard.
    high = lib::guarded([&] { return high_.compress(picture, allowed); });
    named_worker_wait(low_quality_worker_.get());

    // Without a small picture, or when making it failed, both places share one message.
    if (!low) low = high;
    for (const wire::message_ptr& message : pack.messages)
        if (message) message->attributes.hdr = hdr;
    if (pack.has_messages()) deliver(pack);
}

}  // namespace qel::reference::send
