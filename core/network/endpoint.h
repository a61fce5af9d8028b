#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "core/namespaces.h"

// The text forms of addresses and endpoints. An IPv4 address held in a plain integer is in network byte order.
namespace Processing::QEL::Plugins::Lib::network {

using endpoint = asio::ip::tcp::endpoint;

/// An endpoint with an identifier, such as a multicast group, and the texts of both.
struct endpoint_entry {
    endpoint_entry() = default;
    endpoint_entry(const asio::ip::address& at, int port_number, std::uint32_t identifier);

    asio::ip::address address;
    int port = 0;  // as given, in range or not
    std::uint32_t id = 0;
    std::string text;
    std::string id_text;
};

asio::ip::address_v4 from_network_order(std::uint32_t address);
std::uint32_t to_network_order(const asio::ip::address_v4& address);

/// The texts before and after the last colon; without one the port is empty.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view text);

/// A dotted address.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text);

/// A dotted address, or an IPv6 address without brackets and with an optional %zone.
std::optional<asio::ip::address> parse_ip_address(std::string_view text);

/// A dotted address, or the first IPv4 address of a host name. May block.
std::optional<asio::ip::address_v4> resolve_ipv4(std::string_view host);

/// host:port with a port that is taken modulo 65536 and must not be 0 then. May block.
bool parse_host_port_v4(std::string_view text, std::uint32_t& address, std::uint16_t& port);

/// "192.168.1.2:5960" or "[fe80::1%eth0]:5960".
std::string endpoint_to_text(const asio::ip::address& address, int port);

/// address[:port] without name resolution. What can't be read becomes 0.0.0.0 or port 0.
endpoint_entry text_to_address(std::string_view text, std::uint32_t id = 0);

/// host[:port] with name resolution; every failure gives 0.0.0.0 port 0. May block.
endpoint parse_endpoint(std::string_view text, std::uint16_t default_port);

/// Whether it has both an address and a port.
inline bool endpoint_is_usable(const endpoint& at) { return !at.address().is_unspecified() && at.port() != 0; }

/// By family, address, scope and port.
inline bool endpoint_less(const endpoint& a, const endpoint& b) { return a < b; }

}  // namespace Processing::QEL::Plugins::Lib::network
