#pragma once

#include <optional>

#include "wire/quic/protocol/bytes.h"

namespace wov_quic::details {

/// Looks at the packets of one packet number space before ngtcp2 does. Version 0.12 stops the process on some input,
/// and without encryption anyone can send it.
class packet_screen {
public:
    /// False when the packet is to be treated as lost. May blank frames.
    bool admit(std::uint64_t number, std::span<std::uint8_t> payload) const;

    void note_sent(byte_view payload);

private:
    std::optional<std::uint64_t> largest_acknowledged_;
};

}  // namespace wov_quic::details
