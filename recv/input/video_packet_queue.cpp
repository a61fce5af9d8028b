/*
 * Decides whether a video message may wait for the decoder, by the number that wait, the room for
 * its bytes and, for H.264 and HEVC, whether a key frame is awaited.
 */
#include "recv/input/video_packet_queue.h"

#include <utility>

#include "codecs/compressed_frame.h"
#include "recv/frames/frame_formats.h"
#include "wire/info_blocks.h"

namespace qel::reference::recv {

video_packet_queue::verdict video_packet_queue::push(const wire::message_ptr& message) {
    const std::optional<wire::video_info> info = wire::video_info::read(*message);
    if (!info) return verdict::dropped;
    // The room follows the picture size even when the message is then refused.
    room_.follow_pictures(info->width, info->height);

    waiting_message waiting;
    if (message_count_ < capacity) waiting = waiting_message(message, room_);
    refused_for_room_ = message_count_ < capacity && !waiting.fits();
    const bool is_full = !waiting.fits();
    if (is_h264_or_hevc(info->fourcc)) {
        const auto header = codecs::compressed_frame_header::read(message->payload());
        // The first loss asks for a key frame; later ones, until a key frame is queued, are
        // dropped without asking again.
        if (is_full || !header || (waiting_for_keyframe_ && !header->keyframe))
            return std::exchange(waiting_for_keyframe_, true) ? verdict::dropped : verdict::dropped_and_needs_keyframe;
    }
    if (is_full) return verdict::dropped;
    waiting_for_keyframe_ = false;
    messages_.push_back(std::move(waiting));
    ++message_count_;
    return verdict::queued;
}

}  // namespace qel::reference::recv
