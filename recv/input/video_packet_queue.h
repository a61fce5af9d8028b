#pragma once

#include <deque>

#include "wire/stream_message.h"

namespace qel::reference::recv {

/// The video messages that wait for the decoder. A full queue refuses new ones, and after refusing H.264 or HEVC it
/// refuses all that depend on the lost frame. Its owner locks it.
class video_packet_queue {
public:
    static constexpr std::size_t capacity = 10;

    enum class verdict { queued, dropped, dropped_and_needs_keyframe };

    verdict push(const wire::message_ptr& message);

    /// Null when it is empty.
    wire::message_ptr pop();

    void clear() { messages_.clear(); }

private:
    std::deque<wire::message_ptr> messages_;
    bool waiting_for_keyframe_ = false;
};

}  // namespace qel::reference::recv
