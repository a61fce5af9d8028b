#pragma once

#include <array>

#include "core/network/subnet.h"
#include "wire/transport.h"

/// The QUIC transport carries one stream's messages on one QUIC stream: first the identifier of the receive transport,
/// then each message behind its 32-bit length. All receive transports of a process share one UDP port, and all send
/// transports towards one process share one connection.
///
/// Unlike standard QUIC, it encrypts and authenticates nothing.
namespace QEL_quic {

using identifier = std::array<std::uint8_t, 16>;

/// What both sides make of the number that the receiver announces for a stream.
identifier make_identifier(std::uint32_t number);

struct send_settings {
    asio::ip::address address;
    std::uint16_t port = 0;
    identifier id{};
    network::subnet_list subnets{};  // those of the adapters to use; empty for all
};

struct receive_settings {
    identifier id{};
};

/// Waits for the handshake, at most 10 s; null when the receiver can't be reached. It doesn't pace. A message is
/// completed, on a "qel:quic" thread, when the receiver has acknowledged it. It lets 20 be on their way, and breaks
/// down when the next finds no room within 16 ms or the receiver ends the stream. Destroying it waits at most 2 s.
std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept;

/// Null when the process has no QUIC port, or another transport waits under this identifier. It serves the first stream
/// that names it and no other. `destination` is called on a "qel:quic" thread, which it shares with the other receive
/// transports, and must outlive the transport.
std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept;

}  // namespace QEL_quic
