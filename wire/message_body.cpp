#include "wire/message_body.h"

#include <algorithm>

#include "core/memory/allocator.h"

namespace wire {
namespace {

/// Room for a real control text at once, and a step that keeps the copies of a growing payload few.
constexpr std::size_t first_room = std::size_t{64} << 10;

/// Beyond the first room, the payload has memory mapped for it alone, of at least this size. The C allocator keeps what
/// a thread frees at the top of that thread's arena, and hands none of it back however long the thread is gone, so the
/// long texts of a crowd of peers would otherwise stay resident after they had left. Pages that no byte has reached
/// take no memory, so the jump costs only address space, which the share accounts for.
constexpr std::size_t mapped_room = memory::allocator::mapped_block_bytes;

/// The pools of the two kinds of payload memory. Blocks that a pool does not keep leave the process as they are
/// released. Never destroyed: a text may outlive the statics of its module.
memory::allocator& mapped_blocks(payload_memory kind) {
    static memory::allocator& fresh = *new memory::allocator(0);
    static memory::allocator& kept = *new memory::allocator(most_kept_payload_bytes);
    return kind == payload_memory::kept ? kept : fresh;
}

/// `grown` with room for `capacity` payload bytes, of which the first `arrived` are kept. Room beyond the first is
/// mapped, in a message made from the header's fields, unless the defaults would change them.
message_ptr with_room(const message_header& header, message_ptr grown, std::size_t arrived, std::size_t capacity,
                      payload_memory memory) {
    if (arrived == 0 || header.version() == 0 || header.info_size() == 0) {
        grown->set_payload_size(capacity);
        return grown;
    }
    message_ptr moved = stream_message::construct_pooled(header.type(), header.version(), header.info_size(), capacity,
                                                         mapped_blocks(memory));
    moved->set_scrambled(header.is_scrambled());
    std::ranges::copy(std::as_const(*grown).info(), moved->info().begin());
    const auto held = std::as_const(*grown).payload().first(arrived);
    std::ranges::copy(held, moved->set_payload_size(capacity).begin());
    return moved;
}

}  // namespace

message_ptr read_message_body(const message_header& header, memory::budget_share& share, const byte_reader& read,
                              payload_memory memory) {
    share.try_hold(0);  // the previous message has gone
    // The info block is read whole before the payload, so it is held in full from the start: at most a metadata
    // text's worth.
    const std::size_t info = header.info_size();
    if (!header.is_within_limits() || !share.try_hold(info)) return nullptr;
    message_header empty = header;
    empty.set_payload_size(0);
    message_ptr message = stream_message::construct_from_header(empty, 0);
    if (!message || !read(message->info())) return nullptr;

    const std::size_t announced = header.payload_size();
    std::size_t arrived = 0;
    do {
        const std::size_t room = std::min(announced, arrived == 0 ? first_room : std::max(mapped_room, 2 * arrived));
        // The last step leaves zeros behind the payload for readers that look ahead.
        const std::size_t capacity = room == announced ? room + payload_reserve : room;
        const std::size_t taken = arrived == 0 ? capacity : std::max(capacity, mapped_room);
        if (!share.try_hold(info + taken)) return nullptr;
        message = with_room(header, std::move(message), arrived, taken, memory);
        std::span<std::uint8_t> payload = message->set_payload_size(capacity);
        std::fill(payload.begin() + static_cast<std::ptrdiff_t>(room), payload.end(), std::uint8_t{0});
        payload = message->set_payload_size(room);
        if (!read(payload.subspan(arrived))) return nullptr;
        arrived = room;
    } while (arrived < announced);
    return message;
}

std::size_t kept_payload_bytes() { return mapped_blocks(payload_memory::kept).cached_bytes(); }

}  // namespace wire
