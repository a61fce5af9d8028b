/*
 * Wraps a frame that the host has compressed in a message and puts it in the pack slot of its
 * quality and kind. The start of the frame is read first, since it decides the slot and the marks
 * that the message carries. The payload is then either referred to or copied, and the info and
 * attributes are filled in the same way for both.
 */
#include "send/video/compressed_video.h"

#include "codecs/compressed_frame.h"
#include "send/host_data.h"
#include "send/video/compressor.h"

namespace qel::reference::send {
namespace {

using codecs::compressed_frame_header;
using wire::message_type;
using wire::stream_message;

std::optional<wire::send_attributes> read_attributes(const video_frame& frame) {
    std::array<std::uint8_t, compressed_frame_header::size> header{};
    const wire::byte_range start = copy_blocks(frame.blocks, header);
    wire::send_attributes marks;
    if (frame.layout == colorspace_type::vorq)
        return mark_vorq_features(start, marks) ? std::optional(marks) : std::nullopt;

    // The flags byte itself must be there: a start of exactly `flags_offset` bytes ends just
    // before it. Header bytes beyond a short frame read as zero.
    if (start.size() <= compressed_frame_header::flags_offset) return std::nullopt;
    marks.host_compressed = true;
    marks.keyframe = compressed_frame_header::read(header)->keyframe;
    return marks;
}

buffer_pack::slot slot_for(const video_frame& frame, bool keyframe) {
    if (frame.is_high_quality()) return keyframe ? buffer_pack::high_keyframe : buffer_pack::high_inter;
    return keyframe ? buffer_pack::low_keyframe : buffer_pack::low_inter;
}

}  // namespace

// A negative size counts as 0; cast directly, -1 would become 4294967295 and have nearly every
// frame copied.
copy_policy copy_policy::read(const config::configuration& settings) {
    return {get_bool(settings, "qel.embedded.send.always_copy"),
            static_cast<std::uint32_t>(std::max(get_int(settings, "qel.embedded.send.max_copy_size"), 0))};
}

buffer_pack pack_compressed_video(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner,
                                  const copy_policy& policy, memory::allocator& pool) {
    const std::optional<wire::send_attributes> marks = read_attributes(frame);
    if (!marks) return {};
    const char* const text = checked_metadata(metadata);
    // The metadata must be set before `info.size()` is taken below, as that reserves the space
    // that `info.write` fills.
    wire::video_info info = frame.info;
    info.metadata = text;

    const auto size = static_cast<std::size_t>(wire::total_size(frame.blocks));
    wire::message_ptr message;
    // Memory without an owner has to be copied, as it may be gone before the message is sent. With
    // a limit of 4096, a frame of 4096 bytes is copied and one of 4097 is referred to.
    if (owner && !policy.always_copy && size > policy.max_copy_size) {
        message =
            stream_message::construct_segments(message_type::video, 0, info.size(), frame.blocks, std::move(owner));
    } else {
        message = stream_message::construct_pooled(message_type::video, 0, info.size(), size, pool);
        copy_blocks(frame.blocks, message->set_payload_size(size));
    }
    info.write(message->info());
    message->duration = frame.period();
    message->attributes = *marks;
    // Set after the marks, whose assignment would overwrite it.
    message->attributes.hdr = frame_colors(text).is_hdr();

    buffer_pack pack;
    pack.messages[slot_for(frame, marks->keyframe)] = std::move(message);
    return pack;
}

}  // namespace qel::reference::send
