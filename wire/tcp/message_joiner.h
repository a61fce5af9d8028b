#pragma once

#include <optional>

#include "core/memory/allocator.h"
#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// The bytes of one message in pooled chunks, so that the memory held follows its size and not its number of packets.
class joined_message {
public:
    static constexpr std::size_t chunk_size = 64 << 10;

    void append(wire::byte_range bytes, memory::allocator& pool);

    std::size_t size() const { return size_; }
    std::size_t memory_held() const { return chunks_.size() * chunk_size; }
    wire::byte_ranges ranges() const;

private:
    std::vector<memory::block> chunks_;
    std::size_t size_ = 0;
};

/// Joins the packets of a stream into messages, each being everything up to a packet that is marked last. It must
/// outlive them.
class message_joiner {
public:
    /// The number of the packet that must be added next.
    std::uint16_t expected() const { return expected_; }

    /// The message that this packet ends, unless it has outgrown the size limit or the memory.
    std::optional<joined_message> add(const received_packet& packet) noexcept;

    /// Drops the message being joined and expects the first packet of another sender.
    void restart() {
        expected_ = 0;
        unfinished_ = joined_message();
    }

private:
    memory::allocator pool_;
    std::uint16_t expected_ = 0;
    std::optional<joined_message> unfinished_ = joined_message();  // nothing while a message is being discarded
};

}  // namespace QEL_tcp
