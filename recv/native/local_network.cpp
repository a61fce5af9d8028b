/*
 * Works out how to reach a sender from this machine: which address to use for it, which local one
 * to connect from, and whether its multicast can arrive. `route_to` comes first, since the
 * loopback test in `local_address_for` recognises only the address it substitutes. The adapter
 * list behind these answers is cached without a lock, so one thread must make the calls.
 */
#include "recv/native/local_network.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "core/clock.h"
#include "core/descriptor.h"
#include "core/network/endpoint.h"

namespace qel::reference::recv {
namespace {

// Connection attempts can follow each other within milliseconds, so they share one list; a new
// adapter may go unnoticed for this long.
constexpr std::chrono::seconds adapter_list_lifetime{15};

std::uint32_t loopback_address() { return network::to_network_order(asio::ip::address_v4::loopback()); }

}  // namespace

bool is_loopback(source_address sender) { return sender.address == loopback_address(); }

local_network::local_network(const config::configuration& configuration)
    : configuration_(configuration),
      allowed_(network::local_subnets(network::parse_subnet_list(get_string(configuration, "qel.adapters.allowed")))) {}

source_address local_network::route_to(source_address sender) {
    if (network::is_local_ipv4_address(sender.address, local_adapters())) sender.address = loopback_address();
    return sender;
}

std::uint32_t local_network::local_address_for(source_address sender) {
    if (allowed_.empty() || is_loopback(sender)) return 0;
    // With three allowed addresses a draw of 7 picks index 1. The test for an empty list above
    // also prevents a division by zero.
    return network::to_network_order(allowed_[generator_() % allowed_.size()].address.to_v4());
}

bool local_network::multicast_reaches_from(source_address sender, std::error_code& no_route) {
    no_route.clear();
    if (!get_bool(configuration_, "qel.multicast.recv.enable")) return false;
    if (network::is_local_ipv4_address(sender.address, local_adapters())) return false;

    network::subnet_list subnets = network::parse_subnet_list(get_string(configuration_, "qel.multicast.recv.subnets"));
    for (const network::adapter& adapter : local_adapters()) subnets.push_back({adapter.address, adapter.netmask});
    const bool is_near = std::ranges::any_of(subnets, [&](const network::subnet& range) {
        return subnet_contains(range, network::from_network_order(sender.address));
    });
    if (!is_near) return false;

    // Joining a group takes the adapter of the route to it; connecting a socket looks up the same route.
    constexpr std::uint16_t discard_port = 9;
    const lib::descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in group{.sin_family = AF_INET, .sin_port = htons(discard_port), .sin_addr = {}, .sin_zero = {}};
    group.sin_addr.s_addr = network::to_network_order(asio::ip::make_address_v4(probe_group()));
    // Connecting a datagram socket sends nothing. If the socket can't be created, `no_route` stays
    // clear and the answer is yes.
    if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0)
        no_route = std::error_code(errno, std::system_category());
    return !no_route;
}

std::string local_network::probe_group() const {
    // Most installations give their senders and receivers one configuration.
    const std::string prefix = get_string(configuration_, "qel.multicast.send.netprefix");
    std::error_code error;
    const asio::ip::address_v4 parsed = asio::ip::make_address_v4(prefix, error);
    // The fallback ensures a valid multicast address, so parsing it again in
    // `multicast_reaches_from` does not throw.
    return !error && parsed.is_multicast() ? prefix : "239.255.0.0";
}

const network::adapter_list& local_network::local_adapters() {
    if (const std::chrono::nanoseconds now = lib::now_ns(); now >= adapters_expire_) {
        adapters_ = network::enumerate_adapters(false);
        adapters_expire_ = now + adapter_list_lifetime;
    }
    return adapters_;
}

}  // namespace qel::reference::recv
