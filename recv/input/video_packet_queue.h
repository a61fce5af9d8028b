#pragma once

#include <deque>

#include "recv/input/message_queue.h"

namespace qel::reference::recv {

/// The video messages that wait for the decoder. A queue that is full, in messages or in the bytes of its room,
/// refuses new ones, and after refusing H.264 or HEVC it refuses all that depend on the lost frame. Its owner locks it.
class video_packet_queue {
public:
    static constexpr std::size_t capacity = 10;

    enum class verdict { queued, dropped, dropped_and_needs_keyframe };

    /// The room must outlive the queue. It follows the size of the pictures that come.
    explicit video_packet_queue(message_room& room) : room_(room) {}

    verdict push(const wire::message_ptr& message);
    /// Marks the end of a stream after the messages that wait, whatever the queue holds.
    void push_end(stream_end how) { messages_.emplace_back().ends_stream = how; }

    /// Without a message, nor the end of a stream, when it is empty.
    waiting_message pop() {
        waiting_message oldest = take_oldest(messages_);
        if (oldest.message) --message_count_;
        return oldest;
    }

    void clear() {
        messages_.clear();
        message_count_ = 0;
    }

    /// Whether the last message that it refused would have fitted the queue but not the room.
    bool refused_for_room() const { return refused_for_room_; }

private:
    message_room& room_;
    bool refused_for_room_ = false;
    std::deque<waiting_message> messages_;
    std::size_t message_count_ = 0;  // of `messages_`, which also hold the ends of streams: those take no place
    bool waiting_for_keyframe_ = false;
};

}  // namespace qel::reference::recv
