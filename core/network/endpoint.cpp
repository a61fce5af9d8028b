/*
 * Turns text into addresses and ports and back again. The parsers cut the text at its last colon,
 * try the host part as a numeric address and, where names are allowed, ask the system's resolver
 * last. Failures come back as an empty optional, false or an unspecified address, so callers must
 * test the result before they use it.
 */
#include "core/network/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::network {

// The texts are made from the members, which works because address, port and id are declared
// before them and so are set first.
endpoint_entry::endpoint_entry(const asio::ip::address& at, int port_number, std::uint32_t identifier)
    : address(at), port(port_number), id(identifier), text(endpoint_to_text(at, port)), id_text(std::to_string(id)) {}

asio::ip::address_v4 from_network_order(std::uint32_t address) { return asio::ip::address_v4(ntohl(address)); }

std::uint32_t to_network_order(const asio::ip::address_v4& address) { return htonl(address.to_uint()); }

std::pair<std::string_view, std::string_view> split_host_port(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    // Without this case colon + 1 would wrap to 0, and the whole text would come back as the port
    // too.
    if (colon == std::string_view::npos) return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
    in_addr address{};
    // The copy gives inet_pton the terminating null that a string_view need not have.
    if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
    return from_network_order(address.s_addr);
}

std::optional<asio::ip::address> parse_ip_address(std::string_view text) {
    asio::error_code error;
    const asio::ip::address_v6 address = asio::ip::make_address_v6(std::string(text), error);
    if (!error) return address;
    return parse_ipv4(text);
}

std::optional<asio::ip::address_v4> resolve_ipv4(std::string_view host) {
    if (host.empty()) return std::nullopt;
    if (const auto literal = parse_ipv4(host)) return literal;

    addrinfo hints{};
    // Restricting the family makes each result a sockaddr_in, on which the copy below relies.
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &results) != 0) return std::nullopt;
    sockaddr_in first{};
    std::memcpy(&first, results->ai_addr, sizeof first);
    ::freeaddrinfo(results);
    return from_network_order(first.sin_addr.s_addr);
}

bool parse_host_port_v4(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    const auto [host, port_text] = split_host_port(text);
    // Read wide, then cut to 16 bits: 65537 becomes port 1, and 65536 becomes 0 and is refused
    // before any lookup. The port is written even on failure, the address only on success.
    port = static_cast<std::uint16_t>(strings::parse_integer<std::int64_t>(port_text).value_or(0));
    if (port == 0) return false;
    const auto resolved = resolve_ipv4(host);
    if (resolved) address = to_network_order(*resolved);
    return resolved.has_value();
}

std::string endpoint_to_text(const asio::ip::address& address, int port) {
    return strings::string_format(address.is_v6() ? "[%s]:%d" : "%s:%d", address.to_string().c_str(), port);
}

endpoint_entry text_to_address(std::string_view text, std::uint32_t id) {
    const auto [host, port_text] = split_host_port(text);
    return {parse_ip_address(host).value_or(asio::ip::address()), strings::parse_integer<int>(port_text).value_or(0),
            id};
}

endpoint parse_endpoint(std::string_view text, std::uint16_t default_port) {
    const auto [host, port_text] = split_host_port(text);
    const std::optional<int> given = strings::parse_integer<int>(port_text);
    // A number out of range, as in "host:70000", fails the whole parse, while a port that can't be
    // read at all falls back to the default.
    if (given && (*given < 1 || *given > UINT16_MAX)) return {};
    const auto port = static_cast<std::uint16_t>(given.value_or(default_port));

    if (const auto literal = parse_ip_address(host)) return {*literal, port};
    if (const auto resolved = resolve_ipv4(host)) return {*resolved, port};
    return {};
}

}  // namespace Processing::QEL::Plugins::Lib::network
