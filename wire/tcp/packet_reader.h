#pragma once

#include <optional>

#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// Finds the data packets in the bytes of one connection.
class packet_reader {
public:
    /// Where the next bytes go. Not empty as long as `front` gives nothing.
    std::span<std::uint8_t> free_space();
    void filled(std::size_t count) { end_ += count; }

    /// The oldest data packet once all of it is there, valid until `free_space`.
    std::optional<received_packet> front();
    void pop(const received_packet& oldest) { begin_ += oldest.header.length; }

    /// Whether `front` has met an impossible length, after which no packet can be found.
    bool is_broken() const { return broken_; }

private:
    std::array<std::uint8_t, max_received_packet_size> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool broken_ = false;
};

}  // namespace QEL_tcp
