#pragma once

#include <array>
#include <memory>

#include "core/memory/allocator.h"
#include "wire/byte_ranges.h"

namespace QEL_multicast {

/// What UDP needs of a message beyond its own bytes: the parity of its parts. It never changes.
struct send_message_t {
    /// That of every part, one after another: first what was computed for this message, then the rest from its base.
    std::array<wire::byte_range, 2> parity{};

    memory::block own_parity;
    std::shared_ptr<const send_message_t> base;
};

using datagram_form = std::shared_ptr<const send_message_t>;

/// The forms of one frame's messages for several destinations, in their order. A message of the same size as the one
/// before it shares that one's parity as far as their bytes lie at the same addresses. Any thread may call it.
std::vector<datagram_form> packetize(std::span<const wire::byte_ranges> messages);

}  // namespace QEL_multicast
