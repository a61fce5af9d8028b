#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/namespaces.h"

// The random choices from which a sender makes its multicast groups.
namespace Processing::QEL::Plugins::Lib::network {

using random_generator = std::minstd_rand0;

/// `count` distinct addresses, ascending: `prefix` with random bits set outside `netmask`. Empty when there are not so
/// many, or when either is IPv6.
std::vector<asio::ip::address> random_subnet_addresses(random_generator& generator, std::uint32_t count,
                                                       const asio::ip::address& prefix,
                                                       const asio::ip::address& netmask);

/// `count` distinct ports from 1025 up, ascending. Empty when there are not so many.
std::vector<std::uint16_t> random_ports(random_generator& generator, std::uint32_t count);

/// An identifier for a stream: a hash of the arguments and a random number.
std::uint32_t stream_id(random_generator& generator, std::string_view first_text, std::string_view second_text,
                        std::uint16_t a, std::uint32_t b, std::span<const std::uint8_t> extra = {});

}  // namespace Processing::QEL::Plugins::Lib::network
