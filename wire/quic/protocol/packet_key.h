#pragma once

#include <array>
#include <cstddef>

#include "wire/quic/protocol/bytes.h"

// The protocol's stand-in for QUIC's packet protection. Payloads and headers travel in the clear, and the tag depends
// on the key alone: it tells one connection's packets from another's, and protects nothing.
namespace wov_quic::details {

using secret = std::array<std::uint8_t, 32>;

inline constexpr std::size_t tag_size = 16;

/// Fills `out` from the system's random source.
void draw_random(std::span<std::uint8_t> out);

/// The secret of the Initial packets in both directions, from the connection id that the client addressed.
secret initial_secret(byte_view connection_id);

/// The 1-RTT secret after a key update.
secret updated_secret(secret current);

/// The token by which the owner of a connection id says that it no longer knows the connection.
std::array<std::uint8_t, 16> reset_token(byte_view connection_id);

class packet_key {
public:
    explicit packet_key(const secret& from);

    void write_tag(std::span<std::uint8_t, tag_size> tag) const;

    /// Only the first half of a tag counts.
    bool accepts(std::span<const std::uint8_t, tag_size> tag) const;

private:
    std::array<std::uint8_t, 8> bytes_{1};
};

}  // namespace wov_quic::details
