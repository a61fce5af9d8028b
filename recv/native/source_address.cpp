/*
 * Turns the text of a sender's address into an IPv4 address and port, and back.
 */
#include "recv/native/source_address.h"

#include "core/network/endpoint.h"
#include "core/url/parser.h"

namespace qel::reference::recv {

std::optional<source_address> source_address::parse(const std::string& url) {
    std::string host_and_port = url;
    if (url.starts_with("qel://")) {
        const lib::URL::parser parts(url);
        // An IPvFuture literal of another version holds no IPv4 address, whatever its text looks like.
        if (parts.ip_version() != lib::URL::components::ipv4 || !network::parse_ipv4(parts.host())) return std::nullopt;
        host_and_port = parts.host() + ':' + parts.port();
    } else if (url.find("://") != std::string::npos || url.find(":\\") != std::string::npos) {
        // Refused here, before a URL of another scheme or a Windows path could be taken for a host
        // name to resolve.
        return std::nullopt;
    }
    source_address parsed;
    // Address 0 counts as a failure, so a parsed address is never 0.0.0.0.
    if (!network::parse_host_port_v4(host_and_port, parsed.address, parsed.port) || parsed.address == 0)
        return std::nullopt;
    return parsed;
}

std::string source_address::to_text() const {
    // Only the address is converted to host order; `port` goes through as it is.
    return network::endpoint_to_text(network::from_network_order(address), port);
}

}  // namespace qel::reference::recv
