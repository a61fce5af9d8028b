#pragma once

#include <chrono>

#include "core/memory/peer_budget.h"
#include "core/network/subnet.h"
#include "wire/transport.h"

/// Multi-TCP spreads one stream over connections between every pair of the two machines' adapters.
namespace QEL_tcp {

struct send_settings {
    asio::ip::address address;
    std::uint16_t port = 0;
    network::subnet_list subnets{};  // those of the adapters to use; empty for all

    /// How long `open_send` waits for the first connection. With 0 it neither waits nor fails for want of one.
    std::chrono::microseconds wait{2'500'000};
};

struct receive_settings {
    std::uint16_t port = 0;          // 0 lets the system choose
    network::subnet_list subnets{};  // those of the adapters to use; empty for all
    /// That of the sender's address, on which the connections' buffers and the messages being joined draw, so that its
    /// streams together hold no more than it; without one, the process's budget.
    std::shared_ptr<memory::budget_share> share{};
};

/// The most connections that one remote address may open to a receiver at once; the newest beyond it is refused. A
/// sender connects from each of its adapters to each of the receiver's, a few, so this leaves a stranger far fewer
/// than the receiver keeps in all, and the sender its room among them. Connections within this machine count only in
/// that total.
inline constexpr std::size_t max_connections_per_address = 32;

/// Null when the receiver can't be reached. It paces messages to other machines, lets three wait, and breaks down when
/// its last connection has failed.
std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept;

/// Null when the port is taken. `destination` is called on the "qel:tcp" thread and must outlive the transport. It
/// is told of the end once the last connection of the sender that carried the stream has gone, with a log line that
/// says how.
std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept;

}  // namespace QEL_tcp
