#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/memory/peer_budget.h"
#include "wire/stream_message.h"

namespace qel::reference::recv {

/// What may stand in place of a message: the end of a stream, whose last frames wait for the host or are discarded.
enum class stream_end : std::uint8_t { none, kept, discarded };

/// Messages shorter than this take room of their receiver's handle alone, outside their sender's share: real control
/// texts and a stream's sound come in pieces of a few kilobytes, and they get through while the sender's address holds
/// all that it may.
inline constexpr std::size_t short_message_bytes = std::size_t{64} << 10;

/// What a compressed picture of this many pixels sensibly takes at most: a byte a pixel, half of the picture at 8 bits
/// in 4:2:2. Even a 4320p stream at 10 Gbit/s and 30 frames a second takes 0.6.
constexpr std::size_t largest_compressed_picture_bytes(std::size_t pixels) { return pixels; }

/// The pictures of a stream for which its sender's share is widened: one being read, one being handed on, one waiting
/// to be decoded and one being decoded, so that a stream of large pictures keeps them all while its host captures
/// promptly.
inline constexpr std::size_t pictures_on_their_way = 4;

/// The pictures of a stream for which its handle's room is widened: two waiting to be decoded and one being decoded.
inline constexpr std::size_t pictures_waiting = 3;

/// Where the messages that wait to be decoded are charged. Every receiver that serves one handle draws on the handle's
/// room, so that following a route or failing over gives a sender no more of it; all but short messages draw as well on
/// the share of their sender's address, as every link to that address does, whichever receivers of the process it
/// reaches. Both are widened for the pictures of the stream beyond what they give every stream, by room that follows
/// the size of its pictures. Its owner locks it.
struct message_room {
    /// `handle_room` must outlive it.
    explicit message_room(memory::budget_share& handle_room);

    memory::budget_share& room;
    std::shared_ptr<memory::budget_share> sender{};  // of the link that brings the messages; none before the first

    /// Widens the room and the sender's share for pictures of this size, when it differs from those before.
    void follow_pictures(std::int32_t width, std::int32_t height);
    /// The messages that follow come from `share`, which is widened as the one before was.
    void change_sender(std::shared_ptr<memory::budget_share> share);

    /// Whether a message of `bytes` could fit once every message that waits has gone.
    bool could_hold(std::size_t bytes) const {
        return bytes <= room.most() && (bytes < short_message_bytes || !sender || bytes <= sender->most());
    }

private:
    std::size_t sender_widening() const { return pictures_on_their_way * largest_compressed_picture_bytes(pixels_); }

    std::size_t pixels_ = 0;  // of the pictures that the widenings follow
    memory::budget_widening for_room_, for_sender_;
};

/// A message that waits to be decoded, with what it holds of its room until it has been.
struct waiting_message {
    /// Holds nothing when the message doesn't fit the room.
    waiting_message(const wire::message_ptr& arrived, const message_room& where);
    waiting_message() = default;
    waiting_message(waiting_message&&) noexcept = default;
    waiting_message& operator=(waiting_message&& other) noexcept;
    ~waiting_message() = default;  // the charge on the sender's share goes back before the share can

    /// Whether it holds its room.
    bool fits() const { return bool(charge); }

    wire::message_ptr message;
    memory::budget_charge charge;                  // of the handle's room, and empty when the message doesn't fit
    std::shared_ptr<memory::budget_share> sender;  // outlives the charge on it
    memory::budget_charge of_sender;
    stream_end ends_stream = stream_end::none;  // in place of a message: what came before was the whole stream
    bool lacked_sender_share = false;           // it was the sender's share that had too little for it
};

/// The oldest of the messages, or one without a message when there is none.
waiting_message take_oldest(std::deque<waiting_message>& messages);

/// Audio or metadata messages that wait for their thread. When the queue is full, in messages or in the bytes of its
/// room, the oldest give way (where its sender's share is full, the oldest of those that hold some of it); a message
/// that the queue could not hold once they had all gone is refused. Its owner locks it.
class message_queue {
public:
    static constexpr std::size_t capacity = 65;

    /// The room must outlive the queue.
    explicit message_queue(const message_room& room) : room_(room) {}

    /// False when the message was refused. The messages that gave way go to `displaced`, so that the caller can let
    /// them go outside its lock.
    bool push(const wire::message_ptr& message, std::vector<wire::message_ptr>& displaced);

    /// Without a message when it is empty.
    waiting_message pop() { return take_oldest(messages_); }

    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }
    void clear() { messages_.clear(); }

private:
    const message_room& room_;
    std::deque<waiting_message> messages_;
};

}  // namespace qel::reference::recv
