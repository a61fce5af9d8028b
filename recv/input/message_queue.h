#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/memory/peer_budget.h"
#include "wire/stream_message.h"

namespace qel::reference::recv {

/// What may stand in place of a message: the end of a stream, whose last frames wait for the host or are discarded.
enum class stream_end : std::uint8_t { none, kept, discarded };

/// A message that waits to be decoded, with what it holds of its receiver's share until it has been.
struct waiting_message {
    /// Holds nothing when the message doesn't fit the share.
    waiting_message(const wire::message_ptr& arrived, memory::budget_share& share)
        : message(arrived), charge(share, arrived->header().message_size()) {}
    waiting_message() = default;

    wire::message_ptr message;
    memory::budget_charge charge;
    stream_end ends_stream = stream_end::none;  // in place of a message: what came before was the whole stream
};

/// The oldest of the messages, or one without a message when there is none.
waiting_message take_oldest(std::deque<waiting_message>& messages);

/// Audio or metadata messages that wait for their thread. When the queue is full, in messages or in the bytes of its
/// share, the oldest give way; a message that the empty queue could not hold is refused. Its owner locks it.
class message_queue {
public:
    static constexpr std::size_t capacity = 65;

    /// The share must outlive the queue.
    explicit message_queue(memory::budget_share& share) : share_(share) {}

    /// False when the message was refused. The messages that gave way go to `displaced`, so that the caller can let
    /// them go outside its lock.
    bool push(const wire::message_ptr& message, std::vector<wire::message_ptr>& displaced);

    /// Without a message when it is empty.
    waiting_message pop() { return take_oldest(messages_); }

    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }
    void clear() { messages_.clear(); }

private:
    memory::budget_share& share_;
    std::deque<waiting_message> messages_;
};

}  // namespace qel::reference::recv
