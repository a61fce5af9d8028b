#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/ip/address.hpp>

namespace qel::reference::recv {

/// A multicast group and the port on which a receiver listens for it.
struct group_endpoint {
    asio::ip::address address;
    std::uint16_t port = 0;
};

/// The group and port of an "address:port" that a sender announced; nothing without an address or with a port that is
/// not 1 to 65535.
std::optional<group_endpoint> group_to_join(std::string_view announced);

/// Whether a receiver may join a group that a sender announced: a multicast address, outside the block 224.0.0.0/24
/// that the protocols of the local network itself use, such as mDNS. A sender could otherwise have its receivers join
/// those groups and bind their ports, or bind a unicast address where a group was expected.
bool is_joinable_group(const asio::ip::address& group);

}  // namespace qel::reference::recv
