#pragma once

#include <functional>
#include <span>

#include "core/memory/peer_budget.h"
#include "wire/stream_message.h"

namespace qel::reference::send {

/// Fills a span with bytes from the peer; false when the connection has ended.
using byte_reader = std::function<bool(std::span<std::uint8_t>)>;

/// Reads the info block and the payload that `header` announces. The payload's room grows with what has arrived,
/// doubling from a small step, so that a header that announces 16 MiB costs no more than the bytes that follow it; the
/// room is held in `share` until the next message. A payload beyond the first step lies in memory of its own, which
/// leaves the process with the message. Null when a read fails, the share or the process's budget has no
/// room left, or memory runs out.
wire::message_ptr read_message_body(const wire::message_header& header, memory::budget_share& share,
                                    const byte_reader& read);

}  // namespace qel::reference::send
