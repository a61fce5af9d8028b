#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "core/memory/peer_budget.h"
#include "wire/stream_message.h"

namespace wire {

/// Fills a span with bytes from the peer; false when the connection has ended.
using byte_reader = std::function<bool(std::span<std::uint8_t>)>;

/// Where a payload beyond the first step of `read_message_body` lies.
enum class payload_memory {
    fresh,  ///< memory mapped for it alone, which leaves the process with the message
    kept,   ///< memory that earlier payloads of this kind left behind, when there is some that fits
};

/// Of the memory of released `payload_memory::kept` payloads, the process keeps this much in all, so that a stream's
/// next frame lands in memory that is already mapped: mapping and faulting in fresh memory cost a 1080p frame about
/// 0.15 ms on its way to the screen. That is two such frames, one being read while the other is decoded. It is also the
/// most that these payloads leave behind once every peer has gone, however many there were.
inline constexpr std::size_t most_kept_payload_bytes = std::size_t{3} << 20;

/// Reads the info block and the payload that `header` announces, for a link whose messages come whole one after the
/// other. The payload's room grows with what has arrived, doubling from a small step, so that a header that announces
/// 16 MiB costs no more than the bytes that follow it; the room is held in `share` until the next message. Null when
/// the header is beyond the limits of its type, a read fails, the share or the process's budget has no room left, or
/// memory runs out.
message_ptr read_message_body(const message_header& header, memory::budget_share& share, const byte_reader& read,
                              payload_memory memory = payload_memory::fresh);

/// The bytes that released `payload_memory::kept` payloads keep for the next ones.
std::size_t kept_payload_bytes();

}  // namespace wire
