#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <system_error>

#include <asio/error.hpp>

#include "core/network/adapter.h"
#include "core/network/socket_options.h"
#include "wire/byte_ranges.h"

// What the transports share in choosing adapters and setting up sockets.
namespace wire {

/// The adapters inside the subnets, if any are given, that are fast enough. Loopback is not among them.
inline network::adapter_list usable_adapters(const network::subnet_list& subnets) {
    const network::adapter_list all = network::enumerate_adapters(false);
    return network::select_adapters(subnets.empty() ? all : network::adapters_in_subnets(all, subnets));
}

/// Whether a socket on each of the adapters gives separate paths. If not, the system is left to choose.
inline bool are_distinct_paths(const network::adapter_list& adapters) {
    return !adapters.empty() && !network::adapters_have_duplicate(adapters);
}

/// The record whose address lets the system choose.
inline network::adapter any_adapter() { return {asio::ip::address_v4::any(), asio::ip::address_v4::any()}; }

/// For asio's sockets.
template <class Socket, class Value>
bool set_option(Socket& socket, int level, int name, const Value& value) {
    return network::set_option(socket.native_handle(), level, name, value);
}

inline constexpr std::uint16_t first_sending_port = 7960;

/// Binds a sender's socket to the first free port from `first` up, and failing that to any.
template <class Socket>
bool bind_sending_port(Socket& socket, const asio::ip::address& address, std::uint16_t first = first_sending_port) {
    std::error_code error;
    for (std::uint16_t port = first;; ++port) {
        socket.bind({address, port}, error);
        if (error != asio::error::address_in_use || port == 0) return !error;
    }
}

inline iovec to_iovec(byte_range bytes) { return {const_cast<std::uint8_t*>(bytes.data()), bytes.size()}; }

}  // namespace wire
