#pragma once

#include <bitset>
#include <optional>
#include <set>

#include "wire/quic/protocol/field_reader.h"

namespace wov_quic::details {

/// Looks at the packets of one packet number space before ngtcp2 does. Version 0.12 stops the process on some input,
/// and without encryption anyone can send it.
class packet_screen {
public:
    /// False when the packet is to be treated as lost. May blank frames. `number_width` is the bytes in which a 1-RTT
    /// packet wrote its number, and 0 for the other kinds.
    bool admit(std::uint64_t number, std::size_t number_width, std::span<std::uint8_t> payload);

    void note_sent(byte_view payload);

private:
    /// Whether ngtcp2 has already been told of the peer's id with this sequence number.
    bool knows_id(std::uint64_t sequence) const;
    bool admit_new_id(field_reader new_id);

    /// Whether the number may well be an old one read in the wrong window.
    bool is_misread(std::uint64_t number, std::size_t number_width) const;
    void note_received(std::uint64_t number);
    bool was_received(std::uint64_t number) const;

    std::optional<std::uint64_t> largest_acknowledged_;
    std::optional<std::uint64_t> largest_received_;
    /// Of the numbers up to a window of one byte below the largest received, by number modulo its size.
    std::bitset<256> recently_received_;

    // The peer's ids that ngtcp2 has retired or will retire. The id of the handshake has sequence number 0.
    std::uint64_t retire_prior_to_ = 0;
    std::uint64_t ids_known_below_ = 1;
    std::set<std::uint64_t> ids_known_;  // from `ids_known_below_` on
};

}  // namespace wov_quic::details
