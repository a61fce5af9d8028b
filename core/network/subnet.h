#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib::network {

struct subnet {
    asio::ip::address address;
    asio::ip::address netmask;
};

using subnet_list = std::vector<subnet>;

/// "a.b.c.d/bits", or a single host "a.b.c.d".
std::optional<subnet> parse_subnet(std::string_view text);

/// Subnets between commas. Items that don't parse, such as those with blanks, are skipped.
subnet_list parse_subnet_list(std::string_view text);

/// Subnets are IPv4, so false for anything IPv6.
bool subnet_contains(const subnet& range, const asio::ip::address& address);

/// The entries whose own address is that of one of this machine's adapters. The masks play no part.
subnet_list local_subnets(const subnet_list& subnets);

}  // namespace Processing::QEL::Plugins::Lib::network
