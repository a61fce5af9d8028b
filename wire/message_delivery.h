#pragma once

#include "wire/transport.h"

namespace wire {

/// A transport's side of a `buffer_destination_t`. The transport passes on every byte that it has, and this skips those
/// of a message that is too large, or that the destination refuses, gives up or throws on. One thread at a time.
class message_delivery {
public:
    explicit message_delivery(buffer_destination_t& destination) : destination_(destination) {}

    void begin(std::uint64_t size) noexcept;
    void append(byte_range bytes) noexcept;

    /// Does nothing between messages.
    void end(bool complete = true) noexcept;

    /// All three for a message that is at hand.
    void deliver(std::span<const byte_range> message) noexcept;

private:
    buffer_destination_t& destination_;
    bool in_progress_ = false;
};

}  // namespace wire
