#pragma once

#include <deque>

#include "wire/quic/io/udp_socket.h"
#include "wire/quic/protocol/engine.h"

namespace wov_quic::details {

/// Collects an engine's datagrams into runs that a socket sends with one call each, and keeps them while it is full.
class send_batch {
public:
    /// Only when it is empty. True when the engine may have more.
    bool fill(engine& source, ngtcp2_tstamp now);

    /// True when it is empty afterwards.
    bool send(udp_socket& socket);

private:
    /// The system's limits for one run.
    static constexpr std::size_t capacity = 65'000;
    static constexpr std::size_t most_datagrams = 64;

    void add(byte_view datagram, const path& route);

    std::array<std::uint8_t, capacity> buffer_;
    std::deque<datagram_run> runs_;
};

}  // namespace wov_quic::details
