#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// Where a server listens.
struct server_address {
    asio::ip::address address;
    std::uint16_t port = 0;

    /// As in a list of servers: "10.0.0.5:5959", "[fd00::5]:5959".
    std::string text() const;

    bool operator==(const server_address&) const = default;
    bool operator<(const server_address& other) const {
        return std::tie(address, port) < std::tie(other.address, other.port);
    }
};

/// The items of a list of host[:port], in order, without those that lack an address or a port. May block.
std::vector<server_address> parse_server_list(std::string_view text, std::uint16_t default_port);

}  // namespace qel::reference::mdns
