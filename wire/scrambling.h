#pragma once

#include "wire/stream_message.h"

// The info block of a message, and the payload of a metadata message, travel scrambled. That is part of the format and
// protects nothing: the constants are public and the key is in the header. Everything works in place.
namespace wire {

/// Scrambles copies of a message's parts as `header` describes them, and marks the header. `payload` is touched only
/// for metadata. Does nothing when the header is marked already.
void scramble_message(message_header& header, std::span<std::uint8_t> info, std::span<std::uint8_t> payload);

/// The same on a message that is not shared.
void scramble_message(stream_message& message);

/// False when the message was not scrambled.
bool unscramble_message(stream_message& message);

/// The method of current messages. Fewer than 8 bytes are only masked, whatever the key.
void scramble_block(std::span<std::uint8_t> data, std::uint32_t key);
void unscramble_block(std::span<std::uint8_t> data, std::uint32_t key);

/// XORs all of `source` into the bytes at `destination`. They must not overlap.
void xor_bytes(std::uint8_t* destination, byte_range source);

}  // namespace wire
