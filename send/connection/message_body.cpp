#include "send/connection/message_body.h"

#include <algorithm>

namespace qel::reference::send {
namespace {

/// Room for a real control text at once, and a step that keeps the copies of a growing payload few.
constexpr std::size_t first_room = std::size_t{64} << 10;

}  // namespace

wire::message_ptr read_message_body(const wire::message_header& header, memory::budget_share& share,
                                    const byte_reader& read) {
    share.try_hold(0);  // the previous message has gone
    wire::message_header empty = header;
    empty.set_payload_size(0);
    wire::message_ptr message = wire::stream_message::construct_from_header(empty, 0);
    if (!message || !read(message->info())) return nullptr;

    const std::size_t announced = header.payload_size();
    std::size_t arrived = 0;
    do {
        const std::size_t room = std::min(announced, std::max(first_room, 2 * arrived));
        // The last step leaves zeros behind the payload for readers that look ahead.
        const std::size_t capacity = room == announced ? room + wire::payload_reserve : room;
        if (!share.try_hold(capacity)) return nullptr;
        std::span<std::uint8_t> payload = message->set_payload_size(capacity);
        std::fill(payload.begin() + static_cast<std::ptrdiff_t>(room), payload.end(), std::uint8_t{0});
        payload = message->set_payload_size(room);
        if (!read(payload.subspan(arrived))) return nullptr;
        arrived = room;
    } while (arrived < announced);
    return message;
}

}  // namespace qel::reference::send
