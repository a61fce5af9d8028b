#pragma once

#include <array>

#include "wire/message_delivery.h"

namespace QEL_quic {

/// The little-endian length before each message of a stream.
using length_prefix = std::array<std::uint8_t, 4>;

/// Splits the bytes that follow a stream's identifier into messages, and passes them on as they come.
class message_reader {
public:
    explicit message_reader(wire::buffer_destination_t& destination) : delivery_(destination) {}

    /// Takes the next bytes, cut anywhere.
    void read(wire::byte_range data);

    /// The stream has ended: a message that was under way is incomplete.
    void end() { delivery_.end(false); }

private:
    /// Both say how many bytes they took.
    std::size_t read_prefix(wire::byte_range data);
    std::size_t read_body(wire::byte_range data);

    wire::message_delivery delivery_;
    length_prefix prefix_{};
    std::size_t prefix_received_ = 0;
    std::uint32_t remaining_ = 0;
};

}  // namespace QEL_quic
