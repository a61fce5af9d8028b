#pragma once

#include <memory>
#include <optional>

#include "core/memory/peer_budget.h"
#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// Finds the data packets in the bytes of one connection. Its buffer grows with the bytes that have arrived, not with
/// the length that a header announces, and is charged to a share of the peers' budget. One thread at a time.
class packet_reader {
public:
    /// `share` must outlive the reader.
    explicit packet_reader(memory::budget_share& share) : share_(share) {}

    /// Where the next bytes go. Empty when the buffer may not grow, and then the reader is broken.
    std::span<std::uint8_t> free_space();
    void filled(std::size_t count) { end_ += count; }

    /// The oldest data packet once all of it is there, valid until `free_space`.
    std::optional<received_packet> front();
    void pop(const received_packet& oldest) { begin_ += oldest.header.length; }

    /// Whether `front` has met an impossible length, or the share had no room for the packet, after which no packet can
    /// be found.
    bool is_broken() const { return broken_; }

    /// Bytes received and not yet taken as packets.
    std::size_t unread() const { return end_ - begin_; }
    std::size_t capacity() const { return charge_.bytes(); }

private:
    /// What an idle connection holds. Small packets such as markers fit, and larger ones double it as they come.
    static constexpr std::size_t least_capacity = 2'048;

    bool grow();

    memory::budget_share& share_;
    memory::budget_charge charge_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool broken_ = false;
};

}  // namespace QEL_tcp
