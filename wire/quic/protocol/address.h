#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace wov_quic {

/// An IPv4 or IPv6 socket address, or by default none.
class address_type {
public:
    address_type() = default;

    /// A copy of a system's address. Other families give the default address.
    explicit address_type(const sockaddr* address);
    explicit address_type(const in_addr& host);
    explicit address_type(const in6_addr& host, std::uint32_t scope = 0);

    std::uint16_t port() const { return ntohs(storage_.v6.sin6_port); }
    void set_port(std::uint16_t port) { storage_.v6.sin6_port = htons(port); }

    bool is_ipv4() const { return storage_.v6.sin6_family == AF_INET; }
    bool is_ipv6() const { return storage_.v6.sin6_family == AF_INET6; }
    bool is_unspecified() const;

    /// Compares family, host and scope, but not the port.
    bool operator==(const address_type& other) const;

    /// "10.0.0.1" or "::1".
    std::string host_string() const;

    /// "10.0.0.1:5960" or "[::1]:5960"; the host alone when the port is 0.
    std::string to_string() const;

    /// Takes the first address of a numeric text or a host name and keeps the port. May block.
    bool resolve(const std::string& host);

    /// The IPv4 address that an IPv6 socket reports as ::ffff:a.b.c.d; any other as it is.
    address_type unmapped() const;

    const sockaddr_in& v4() const { return storage_.v4; }
    const sockaddr_in6& v6() const { return storage_.v6; }
    const sockaddr* data() const { return &storage_.any; }
    socklen_t size() const { return is_ipv4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

private:
    union {
        sockaddr_in6 v6;
        sockaddr_in v4;
        sockaddr any;
    } storage_{};
};

/// The two ends between which a datagram travels.
struct path {
    address_type local;
    address_type remote;

    /// Unlike the addresses, paths differ when their ports do.
    bool operator==(const path& other) const {
        return local == other.local && local.port() == other.local.port() && remote == other.remote &&
               remote.port() == other.remote.port();
    }
};

}  // namespace wov_quic
