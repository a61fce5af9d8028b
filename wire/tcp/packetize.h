#pragma once

#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// The payload of one packet, as pieces of a message's own memory.
struct packet_t {
    static constexpr std::size_t max_pieces = 15;
    static constexpr std::size_t max_piece_size = 2048;

    std::array<wire::byte_range, max_pieces> pieces{};
    std::size_t piece_count = 0;
    std::size_t length = packet_header::size;

    std::span<const wire::byte_range> payload() const { return {pieces.data(), piece_count}; }
};

/// Cuts messages into packets. A packet ends when it is full or has run out of pieces.
class packetize {
public:
    /// The packets are valid until the next call.
    std::span<const packet_t> assign(std::span<const wire::byte_range> message);

private:
    std::vector<packet_t> packets_;
};

}  // namespace QEL_tcp
