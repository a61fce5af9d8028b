#pragma once

#include "send/connection/stream_state.h"
#include "wire/buffer_item.h"
#include "wire/buffer_pack.h"

// Which message of a pack one receiver gets, by which transport and in which form.
namespace qel::reference::send {

/// Receivers of older video versions can't take what the host compresses itself.
inline constexpr int host_compressed_video_level = 5;

/// Whether a receiver that decodes the features `accepted` can take the layout of a message's frame.
inline bool takes_layout(const wire::send_attributes& marks, vorq_features accepted) {
    return (!marks.uses_skip_blocks || accepted.skip_blocks) && (!marks.uses_short_dc || accepted.short_dc);
}

/// A still picture that goes out in place of a frame that the receiver can't decode.
enum class stand_in { none, placeholder, placeholder_at_frame_rate };

struct selection {
    wire::message_ptr message{};  // null when nothing goes to this receiver
    stand_in replaced_by = stand_in::none;
    wire::transport_kind via = wire::transport_kind::single_tcp;
    int level = 1;
    wire::video_quality quality = wire::video_quality::high;
    std::int64_t quality_timestamp = 0;
};

/// Also notes in `state` that the wait for a key frame or a new quality is over. A `forced` pack holds placeholders:
/// it goes over the control connection, and only to receivers that need them.
selection select(const buffer_pack& pack, stream_state& state, bool forced = false);

/// The receiver's own form of the selected message: in its version, stamped and scrambled. The payload of video and
/// audio is not copied.
item_ptr prepare_item(const selection& selected);

/// A video message with the still picture of one stream. Its frame rate is that of `replaced`, else 30000/1001.
wire::message_ptr make_placeholder_frame(wire::video_quality quality, const wire::stream_message* replaced = nullptr);

}  // namespace qel::reference::send
