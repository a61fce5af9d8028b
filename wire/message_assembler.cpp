/*
 * Rebuilds one message from pieces of any length. begin_message sets the expected size,
 * append_data copies into the section that unfilled_section offers (header, then info block, then
 * payload), and end_message hands on a complete result. The position is kept in received_ alone,
 * so each call finds its section afresh from it. An empty section makes append_data return 0,
 * which tells the caller to stop.
 */
#include "wire/message_assembler.h"

#include <algorithm>
#include <utility>

#include "wire/scrambling.h"

namespace wire {
namespace {

/// The payload's room doubles from here as its bytes arrive, so that a message is moved a few times at most.
constexpr std::size_t least_payload_room = 64 << 10;

}  // namespace

bool message_assembler::begin_message(std::uint32_t size) {
    if (size < message_header::size || size > max_message_size) return false;
    message_.reset();
    expected_ = size;
    received_ = 0;
    payload_room_ = info_room_ = 0;
    hold(0);
    return true;
}

// Only the difference from held_ is charged or returned, and a refused increase leaves held_ as it
// was, so a later hold(0) still gives back the right amount.
bool message_assembler::hold(std::size_t bytes) {
    if (!share_ || bytes == held_) return true;
    if (bytes < held_) {
        share_->give_back(held_ - bytes);
    } else if (!share_->try_take(bytes - held_)) {
        return false;
    }
    held_ = bytes;
    return true;
}

std::span<std::uint8_t> message_assembler::unfilled_section(std::size_t offered) {
    if (received_ == expected_) return {};
    if (received_ < message_header::size) return header_.bytes().subspan(received_);

    if (!message_) {
        const std::uint32_t body_size = expected_ - message_header::size;
        // Keeps the subtraction below from wrapping. With 1000 bytes expected and an info block of
        // 57, the body is 988 and the payload becomes 931.
        if (header_.info_size() > body_size) return {};
        header_.set_payload_size(body_size - header_.info_size());
        if (!header_.is_within_limits()) return {};
        // Both sections grow as their bytes come, up to the sizes of `header_`.
        message_header empty = header_;
        empty.set_info_size(0);
        empty.set_payload_size(0);
        message_ = stream_message::construct_from_header(empty, 0);
        if (!message_) return {};
    }
    const std::uint32_t offset = received_ - message_header::size;
    if (offset < header_.info_size()) {
        const std::size_t filled = std::min<std::size_t>(header_.info_size(), offset + offered);
        if (filled > info_room_) {
            // An info block of 100 bytes is charged as 100; a larger one starts at 65536 or more
            // and at least doubles, capped at its announced size.
            const std::size_t room =
                std::min<std::size_t>(header_.info_size(), std::max({filled, 2 * info_room_, least_payload_room}));
            if (!hold(room + payload_room_)) return {};
            info_room_ = room;
        }
        // The size never exceeds offset + offered, so append_data fills all the new bytes in the
        // same call.
        return message_->set_info_size(static_cast<std::uint32_t>(filled)).subspan(offset);
    }
    const std::size_t payload_offset = offset - header_.info_size();
    const std::size_t filled = std::min<std::size_t>(header_.payload_size(), payload_offset + offered);
    if (filled > payload_room_) {
        const std::size_t whole = std::size_t{header_.payload_size()} + payload_reserve;
        const std::size_t room = std::min(whole, std::max({filled, 2 * payload_room_, least_payload_room}));
        if (!hold(info_room_ + room)) return {};
        payload_room_ = room;
        message_->reserve_payload(payload_room_);
    }
    return message_->set_payload_size(filled).subspan(payload_offset);
}

std::size_t message_assembler::append_data(byte_range bytes) {
    const std::span<std::uint8_t> section = lib::guarded([&] { return unfilled_section(bytes.size()); });
    const std::size_t count = std::min(section.size(), bytes.size());
    std::copy_n(bytes.data(), count, section.data());
    received_ += static_cast<std::uint32_t>(count);
    return count;
}

void message_assembler::end_message(bool complete) {
    message_ptr message = std::move(message_);
    // A message of just 12 bytes never gets a message_, so a bare header is dropped here.
    const bool whole = message && complete && received_ == expected_;
    expected_ = received_ = 0;
    payload_room_ = info_room_ = 0;
    // Given back before it is handed on, since its next holder charges it to the same share.
    hold(0);
    if (!whole) return;
    message->clear_behind_payload(payload_reserve);
    // Unscrambling stands first so that it is tried for multicast messages too.
    if (unscramble_message(*message) || via_ == transport_kind::udp_multicast) on_message_(std::move(message));
}

}  // namespace wire
