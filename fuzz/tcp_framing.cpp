// Input: a byte that says which end reads, then the bytes that its peer writes on a plain TCP connection: a sender
// reading a receiver's control connection, or a receiver reading its connection to a sender.
//
// Besides not crashing, every message comes out with the bytes that the peer wrote, and the room held for a message
// follows the bytes that have arrived, not the size that its header announces.
#include <algorithm>

#include "core/memory/allocator.h"
#include "fuzz/input.h"
#include "send/connection/control_metadata.h"
#include "wire/info_blocks.h"
#include "wire/message_body.h"
#include "wire/scrambling.h"

namespace {

using namespace qel::reference::send;

/// Room that a message may hold before its bytes arrive: its first small step and the zeros behind the payload.
constexpr std::size_t room_ahead = (std::size_t{64} << 10) + wire::payload_reserve;

/// The bytes that the peer has written, read as a socket reads them: whole spans or the end of the connection.
class peer {
public:
    explicit peer(fuzz::byte_view written) : written_(written) {}

    bool read(std::span<std::uint8_t> to) {
        if (written_.size() - position_ < to.size()) return false;
        std::copy_n(written_.begin() + static_cast<std::ptrdiff_t>(position_), to.size(), to.begin());
        position_ += to.size();
        return true;
    }

    std::size_t position() const { return position_; }
    fuzz::byte_view written(std::size_t from, std::size_t count) const { return written_.subspan(from, count); }

private:
    fuzz::byte_view written_;
    std::size_t position_ = 0;
};

/// Reads the next message as both ends do, and checks it against what the peer wrote.
wire::message_ptr read_checked(peer& from, memory::budget_share& share, const wire::message_header& header,
                               wire::payload_memory memory) {
    const std::size_t body_begins = from.position();
    const wire::message_ptr message = wire::read_message_body(header, share, [&](std::span<std::uint8_t> to) {
        const std::size_t arrived = from.position() - body_begins;
        fuzz::require(share.held() <= std::max(memory::allocator::mapped_block_bytes, 2 * arrived) + room_ahead);
        return from.read(to);
    });
    if (!message) return nullptr;

    const wire::message_header& read = message->header();
    fuzz::require(std::ranges::equal(read.bytes(), header.bytes()));
    const auto info = std::as_const(*message).info();
    const auto payload = std::as_const(*message).payload();
    fuzz::require(std::ranges::equal(info, from.written(body_begins, info.size())));
    fuzz::require(std::ranges::equal(payload, from.written(body_begins + info.size(), payload.size())));
    fuzz::require(std::ranges::all_of(std::span(payload.data() + payload.size(), wire::payload_reserve),
                                      [](std::uint8_t byte) { return byte == 0; }));
    return message;
}

/// A sender reads only texts that a receiver may send, and ends the connection at any other header.
void read_as_sender(peer& from) {
    memory::budget_share share;
    stream_state state;
    for (wire::message_header header; from.read(header.bytes());) {
        if (!is_acceptable_control_header(header)) return;
        const wire::message_ptr message = read_checked(from, share, header, wire::payload_memory::fresh);
        if (!message) return;
        if (!wire::unscramble_message(*message)) continue;
        if (message->version() > wire::current_version(wire::message_type::metadata)) continue;
        if (const auto received = wire::metadata_info::read(*message))
            control_metadata(received->text).apply(state, {true, true, true, true});
    }
}

/// A receiver takes every kind of message from its sender.
void read_as_receiver(peer& from) {
    memory::budget_share share;
    for (wire::message_header header; from.read(header.bytes());) {
        const wire::message_ptr message = read_checked(from, share, header, wire::payload_memory::kept);
        if (!message) return;
        fuzz::require(message->header().is_within_limits());
        if (!wire::unscramble_message(*message)) continue;
        if (message->type() == wire::message_type::video) wire::video_info::read(*message);
        if (message->type() == wire::message_type::audio) wire::audio_info::read(*message);
        if (message->type() == wire::message_type::metadata) wire::metadata_info::read(*message);
    }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    peer from({data + 1, size - 1});
    if (data[0] % 2 == 0)
        read_as_sender(from);
    else
        read_as_receiver(from);
    return 0;
}
