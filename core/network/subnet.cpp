/*
 * Reads IPv4 subnets from text and tests addresses against them. An entry keeps its address
 * exactly as written, host bits included, since the test masks them away while the search for
 * local entries compares the full address.
 */
#include "core/network/subnet.h"

#include "core/config/lists.h"
#include "core/network/adapter.h"
#include "core/network/endpoint.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::network {

std::optional<subnet> parse_subnet(std::string_view text) {
    constexpr std::int64_t address_bits = 32;
    const std::size_t slash = text.find('/');
    // Without a slash the position is npos, so the whole text is taken as the address.
    const auto address = parse_ipv4(text.substr(0, slash));
    const auto bits =
        slash == std::string_view::npos ? address_bits : strings::parse_integer<std::int64_t>(text.substr(slash + 1));
    if (!address || !bits) return std::nullopt;

    // A negative count reads as a huge one.
    const std::uint32_t host_mask = *bits < 0 || *bits >= address_bits ? 0 : UINT32_MAX >> *bits;
    // For /24 the host mask is 0xFF and the netmask 255.255.255.0. Counts of 32 and up are handled
    // apart because shifting 32 bits by 32 is undefined.
    return subnet{*address, asio::ip::address_v4(~host_mask)};
}

subnet_list parse_subnet_list(std::string_view text) {
    subnet_list subnets;
    for (const std::string& item : config::split_on(text, ','))
        if (const auto parsed = parse_subnet(item)) subnets.push_back(*parsed);
    return subnets;
}

bool subnet_contains(const subnet& range, const asio::ip::address& address) {
    if (!range.address.is_v4() || !range.netmask.is_v4() || !address.is_v4()) return false;
    // XOR leaves the bits that differ, and the mask keeps those of the network part.
    return ((range.address.to_v4().to_uint() ^ address.to_v4().to_uint()) & range.netmask.to_v4().to_uint()) == 0;
}

subnet_list local_subnets(const subnet_list& subnets) {
    const adapter_list adapters = enumerate_adapters(false);
    subnet_list local = subnets;
    std::erase_if(local, [&](const subnet& entry) { return !adapters_contain(entry.address, adapters); });
    return local;
}

}  // namespace Processing::QEL::Plugins::Lib::network
