#pragma once

#include <cstdint>
#include <vector>

#include "core/network/subnet.h"

// Snapshots of the machine's IPv4 interfaces, and the filters that narrow them.
namespace Processing::QEL::Plugins::Lib::network {

/// One local interface; by default the loopback one.
struct adapter {
    /// `select_adapters` takes its measure from the other kinds.
    static constexpr std::uint32_t avoided_kind = 1;

    asio::ip::address address = asio::ip::address_v4::loopback();
    asio::ip::address netmask = asio::ip::address_v4(0xFF000000);
    std::vector<std::uint8_t> hardware_address{};  // empty unless it is of the Ethernet kind
    std::uint64_t rate_a = 125'000'000;
    std::uint64_t rate_b = 125'000'000;
    std::uint32_t kind = 2;
    std::uint32_t interface_index = 0;

    bool operator==(const adapter&) const = default;
};

using adapter_list = std::vector<adapter>;

/// The interfaces that are up, one per address, with 127.0.0.1 last or not at all.
adapter_list enumerate_adapters(bool include_loopback);

/// The addresses of the interfaces that are up, in network byte order. 127.0.0.1 stays when it is the only one.
std::vector<std::uint32_t> list_interfaces(bool include_loopback);

/// The adapters that are not far slower than the fastest.
adapter_list select_adapters(const adapter_list& adapters);

/// The adapters inside at least one of the subnets.
adapter_list adapters_in_subnets(const adapter_list& adapters, const subnet_list& subnets);

/// Whether an adapter has this address, or the unspecified one.
bool adapters_contain(const asio::ip::address& address, const adapter_list& adapters);

/// Whether an adapter other than loopback has the hardware address of an earlier one. Two without any count.
bool adapters_have_duplicate(const adapter_list& adapters);

/// Whether it is a loopback address or that of one of the adapters.
bool is_local_address(const asio::ip::address& address, const adapter_list& adapters);
bool is_local_ipv4_address(std::uint32_t address_in_network_order, const adapter_list& adapters);

}  // namespace Processing::QEL::Plugins::Lib::network
