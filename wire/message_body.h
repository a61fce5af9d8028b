#pragma once

#include <functional>
#include <span>

#include "core/memory/peer_budget.h"
#include "wire/stream_message.h"

namespace wire {

/// Fills a span with bytes from the peer; false when the connection has ended.
using byte_reader = std::function<bool(std::span<std::uint8_t>)>;

/// Reads the info block and the payload that `header` announces, for a link whose messages come whole one after the
/// other. The payload's room grows with what has arrived, doubling from a small step, so that a header that announces
/// 16 MiB costs no more than the bytes that follow it; the room is held in `share` until the next message. A payload
/// beyond the first step lies in memory of its own, which leaves the process with the message. Null when the header
/// is beyond the limits of its type, a read fails, the share or the process's budget has no room left, or memory runs
/// out.
message_ptr read_message_body(const message_header& header, memory::budget_share& share, const byte_reader& read);

}  // namespace wire
