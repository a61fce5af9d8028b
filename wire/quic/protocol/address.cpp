/*
 * Builds, compares and prints IPv4 and IPv6 addresses that share one union. Family and port lie at
 * the same place in both socket structures, so they can be read through either member, but the
 * host can be read only once the family is known. A family of zero marks the default address.
 */
#include "wire/quic/protocol/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace wov_quic {

address_type::address_type(const sockaddr* address) {
    // The family decides how much is copied, so an IPv4 source need be no longer than
    // `sockaddr_in`.
    if (address->sa_family == AF_INET) std::memcpy(&storage_, address, sizeof(sockaddr_in));
    if (address->sa_family == AF_INET6) std::memcpy(&storage_, address, sizeof(sockaddr_in6));
}

address_type::address_type(const in_addr& host) {
    storage_.v4.sin_family = AF_INET;
    storage_.v4.sin_addr = host;
}

address_type::address_type(const in6_addr& host, std::uint32_t scope) {
    storage_.v6.sin6_family = AF_INET6;
    storage_.v6.sin6_addr = host;
    storage_.v6.sin6_scope_id = scope;
}

bool address_type::is_unspecified() const {
    // The default address counts as unspecified too: it isn't IPv4, and its zeroed IPv6 bytes
    // equal `::`.
    return is_ipv4() ? v4().sin_addr.s_addr == 0 : IN6_IS_ADDR_UNSPECIFIED(&v6().sin6_addr);
}

bool address_type::operator==(const address_type& other) const {
    if (v6().sin6_family != other.v6().sin6_family) return false;
    if (is_ipv4()) return v4().sin_addr.s_addr == other.v4().sin_addr.s_addr;
    return IN6_ARE_ADDR_EQUAL(&v6().sin6_addr, &other.v6().sin6_addr) && v6().sin6_scope_id == other.v6().sin6_scope_id;
}

std::string address_type::host_string() const {
    char text[INET6_ADDRSTRLEN];
    return is_ipv4() ? ::inet_ntop(AF_INET, &v4().sin_addr, text, sizeof text)
                     : ::inet_ntop(AF_INET6, &v6().sin6_addr, text, sizeof text);
}

std::string address_type::to_string() const {
    if (port() == 0) return host_string();
    return (is_ipv6() ? '[' + host_string() + ']' : host_string()) + ':' + std::to_string(port());
}

bool address_type::resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    // One socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return false;

    // The assignment replaces the whole storage, port included. A failed lookup has returned
    // before this and changed nothing.
    const std::uint16_t kept = port();
    *this = address_type(results->ai_addr);
    set_port(kept);
    ::freeaddrinfo(results);
    return true;
}

address_type address_type::unmapped() const {
    if (!is_ipv6() || !IN6_IS_ADDR_V4MAPPED(&v6().sin6_addr)) return *this;
    // The last four bytes are already in network order, as `in_addr` wants them.
    address_type plain(in_addr{v6().sin6_addr.s6_addr32[3]});
    plain.set_port(port());
    return plain;
}

}  // namespace wov_quic
