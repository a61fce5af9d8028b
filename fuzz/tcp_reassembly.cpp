// Input: pieces of the bytes of two connections, in turn. A packet 0 out of turn on the second stands for another
// sender that takes over from a gone one, and starts the stream over.
#include "fuzz/messages.h"
#include "wire/message_delivery.h"
#include "wire/tcp/message_joiner.h"
#include "wire/tcp/packet_reader.h"

namespace {

using namespace QEL_tcp;

void fill(packet_reader& reader, fuzz::byte_view arrived) {
    const std::span<std::uint8_t> space = reader.free_space();
    const std::size_t count = std::min(space.size(), arrived.size());
    std::copy_n(arrived.begin(), count, space.begin());
    reader.filled(count);
}

/// False when this connection does not have the next packet.
bool join_next(packet_reader& reader, message_joiner& joiner, wire::message_delivery& delivery, bool may_take_over) {
    const std::optional<received_packet> packet = reader.front();
    if (!packet) return false;
    if (may_take_over && packet->header.sequence == 0 && joiner.expected() != 0) joiner.restart();
    if (packet->header.sequence != joiner.expected()) return false;
    if (const std::optional<joined_message> message = joiner.add(*packet)) delivery.deliver(message->ranges());
    reader.pop(*packet);
    return true;
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::message_assembler assembler = fuzz::reading_assembler(wire::transport_kind::multi_tcp);
    wire::message_delivery delivery(assembler);
    message_joiner joiner;
    packet_reader first, second;
    for (fuzz::input input({data, size}); !input.empty() && !first.is_broken() && !second.is_broken();) {
        fill(first, input.piece());
        fill(second, input.piece());
        while (join_next(first, joiner, delivery, false) || join_next(second, joiner, delivery, true)) continue;
    }
    return 0;
}
