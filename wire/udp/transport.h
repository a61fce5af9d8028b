#pragma once

#include "core/memory/peer_budget.h"
#include "core/network/subnet.h"
#include "wire/transport.h"

/// UDP carries one stream to one receiver or to a multicast group. Nothing is sent twice: parity makes up for one lost
/// datagram in sixteen, and any worse loss costs the message. A message of more than 11,059,200 bytes never arrives,
/// since it doesn't fit the receiver's window.
namespace QEL_multicast {

struct send_settings {
    asio::ip::address address;  // of the receiver or the group
    std::uint16_t port = 0;
    std::uint32_t stream_id = 0;
    network::subnet_list subnets{};  // those of the adapters to use; empty for all
    std::uint8_t multicast_ttl = 0;  // 0 keeps the system's
};

struct receive_settings {
    asio::ip::address group{};  // anything but a multicast address means unicast
    std::uint16_t port = 0;     // 0 lets the system choose
    std::uint32_t stream_id = 0;
    network::subnet_list subnets{};  // for unicast, those of the adapters to use; empty for all
    /// That of the sender's address, on which the parts of messages being received draw, so that its streams together
    /// hold no more than it; without one, they draw on nothing and only the window bounds them.
    std::shared_ptr<memory::budget_share> share{};
};

/// What to check when the system has no route to a group, as on the many studio networks without a default gateway.
inline constexpr const char* missing_route_advice =
    "check that this machine has a route for it, such as \"ip route add 224.0.0.0/4 dev <adapter>\"";

/// Null when there is no way to the address. It doesn't pace, lets four messages wait, takes them from any number of
/// threads and never breaks down. Its destructor sends those that wait.
std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept;

/// The same, and when it gives null, `failure` tells why (nothing when it is not known).
std::unique_ptr<wire::send_transport> open_send(const send_settings& settings, std::error_code& failure) noexcept;

/// Null when the port is taken or the group can't be joined. `destination` is called on the "qel:udp-dec" thread and
/// must outlive the transport.
std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept;

/// The same, and when it gives null, `failure` tells why (nothing when it is not known).
std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination,
                                                      std::error_code& failure) noexcept;

}  // namespace QEL_multicast
