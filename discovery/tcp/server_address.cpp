/*
 * Turns server addresses into text and lists of them back into addresses, leaving the parsing of
 * each item to the network code.
 */
#include "discovery/tcp/server_address.h"

#include "core/config/lists.h"
#include "core/network/endpoint.h"

namespace qel::reference::mdns {

std::string server_address::text() const {
    const std::string host = address.to_string();
    // The brackets keep an IPv6 address's own colons apart from the one before the port.
    return (address.is_v6() ? '[' + host + ']' : host) + ':' + std::to_string(port);
}

std::vector<server_address> parse_server_list(std::string_view text, std::uint16_t default_port) {
    std::vector<server_address> servers;
    // Repeated items stay repeated, since nothing here compares them.
    for (const std::string& item : config::split_list(text))
        if (const network::endpoint server = network::parse_endpoint(item, default_port);
            network::endpoint_is_usable(server))
            servers.push_back({server.address(), server.port()});
    return servers;
}

}  // namespace qel::reference::mdns
