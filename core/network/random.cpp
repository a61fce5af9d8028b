/*
 * Draws distinct addresses and ports, and hashes stream identifiers, from a generator that the
 * caller owns and each draw advances. The two list functions first check that enough values exist,
 * then draw into a set until it is full. The set drops duplicates and gives the ascending order.
 */
#include "core/network/random.h"

#include <bit>
#include <set>

#include "core/byte_order.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::network {

std::vector<asio::ip::address> random_subnet_addresses(random_generator& generator, std::uint32_t count,
                                                       const asio::ip::address& prefix,
                                                       const asio::ip::address& netmask) {
    if (!prefix.is_v4() || !netmask.is_v4()) return {};
    const std::uint32_t base = prefix.to_v4().to_uint();
    const std::uint32_t host_bits = ~netmask.to_v4().to_uint();
    // Host bits that the prefix has set stay set, so they give no choice.
    if (count > std::uint64_t{1} << std::popcount(host_bits & ~base)) return {};

    std::uniform_int_distribution<std::uint32_t> host(0, host_bits);
    std::set<asio::ip::address> chosen;
    while (chosen.size() < count) chosen.insert(asio::ip::address_v4(base | host(generator)));
    return {chosen.begin(), chosen.end()};
}

std::vector<std::uint16_t> random_ports(random_generator& generator, std::uint32_t count) {
    std::uniform_int_distribution<std::uint16_t> port(1025, UINT16_MAX);
    // There are 64511 ports to choose from; with a larger count the loop below would never end.
    if (count > port.max() - port.min() + 1U) return {};
    std::set<std::uint16_t> chosen;
    while (chosen.size() < count) chosen.insert(port(generator));
    return {chosen.begin(), chosen.end()};
}

std::uint32_t stream_id(random_generator& generator, std::string_view first_text, std::string_view second_text,
                        std::uint16_t a, std::uint32_t b, std::span<const std::uint8_t> extra) {
    std::vector<std::uint8_t> bytes(sizeof a + sizeof b + sizeof(std::uint32_t));
    // Fixed little-endian fields, ten bytes in all, keep the hash independent of the machine's
    // byte order.
    store_le<std::uint16_t>(&bytes[0], a);
    store_le<std::uint32_t>(&bytes[sizeof a], b);
    store_le<std::uint32_t>(&bytes[sizeof a + sizeof b], std::uniform_int_distribution<std::uint32_t>()(generator));
    for (const std::string_view text : {first_text, second_text}) std::ranges::copy(text, std::back_inserter(bytes));
    std::ranges::copy(extra, std::back_inserter(bytes));
    // Zeros fill up to a multiple of four, so 15 bytes become 16.
    bytes.resize((bytes.size() + 3) / 4 * 4);
    return strings::fnv1a_32(bytes);
}

}  // namespace Processing::QEL::Plugins::Lib::network
