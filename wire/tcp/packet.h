#pragma once

#include <array>

#include "core/byte_order.h"
#include "wire/byte_ranges.h"

// Every connection carries a sequence of packets. A sender numbers the data packets of all its messages and connections
// with one counter, and their payloads in that order are the messages.
namespace QEL_tcp {

inline constexpr std::size_t max_sent_packet_size = 16'384;
inline constexpr std::size_t max_received_packet_size = 65'024;

struct packet_header {
    static constexpr std::size_t size = 6;
    using bytes = std::array<std::uint8_t, size>;
    enum flag : std::uint8_t { first = 0x01, last = 0x02, marker = 0x04 };

    std::uint16_t length = 0;  // with this header
    std::uint16_t sequence = 0;
    std::uint8_t flags = 0;

    static packet_header read(std::span<const std::uint8_t, size> from) {
        return {lib::load_le<std::uint16_t>(&from[0]), lib::load_le<std::uint16_t>(&from[2]), from[5]};
    }

    bytes write() const {
        bytes to{};
        lib::store_le<std::uint16_t>(&to[0], length);
        lib::store_le<std::uint16_t>(&to[2], sequence);
        to[5] = flags;
        return to;
    }
};

/// The receiver's greeting, and what a sender writes when it has no more to say. It takes no number.
inline constexpr packet_header marker_header{packet_header::size, 0, packet_header::marker};

/// A data packet that lies in someone's buffer.
struct received_packet {
    packet_header header;
    wire::byte_range payload;
};

}  // namespace QEL_tcp
