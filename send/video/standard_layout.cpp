/*
 * Re-encodes those messages of a pack that use skip blocks or short DC, with no optional Vorq
 * features allowed. Each is decoded to P216 and compressed again; the other slots keep their
 * original messages.
 */
#include "send/video/standard_layout.h"

#include "send/video/picture_buffer.h"

namespace qel::reference::send {
namespace {

bool uses_extended_layout(const wire::stream_message& frame) {
    return frame.attributes.uses_skip_blocks || frame.attributes.uses_short_dc;
}

}  // namespace

buffer_pack standard_layout::remake(const buffer_pack& pack) const {
    picture_buffer decoded;
    // One compressor per quality, because a change of picture format makes a compressor build a
    // new encoder.
    compressor high(settings_, high_pool_), low(settings_, low_pool_);
    const auto remake_one = [&](const wire::stream_message& frame, compressor& with) -> wire::message_ptr {
        const std::optional<video_frame> picture = decoded.decode(frame);
        if (!picture) return nullptr;
        wire::message_ptr message = with.compress(*picture, {});
        // The picture alone goes into the new message, so this mark is carried over by hand.
        if (message) message->attributes.hdr = frame.attributes.hdr;
        return message;
    };

    buffer_pack remade = pack;
    const auto& from = pack.messages;
    for (std::size_t slot = 0; slot < from.size(); ++slot) {
        if (!from[slot] || !uses_extended_layout(*from[slot])) continue;
        // The low-quality slots share the high-quality frame when that is small enough to serve both.
        const auto same = std::ranges::find(from.begin(), from.begin() + slot, from[slot]);
        const bool high_quality = slot == buffer_pack::high_keyframe || slot == buffer_pack::high_inter;
        // A repeated message reuses the earlier slot's result, even a null one left by a failed
        // decode or encode.
        remade.messages[slot] = same != from.begin() + slot ? remade.messages[same - from.begin()]
                                                            : remake_one(*from[slot], high_quality ? high : low);
    }
    return remade;
}

}  // namespace qel::reference::send
