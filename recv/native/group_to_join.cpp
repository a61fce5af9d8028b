#include "recv/native/group_to_join.h"

#include <limits>

#include "core/network/endpoint.h"

namespace qel::reference::recv {

std::optional<group_endpoint> group_to_join(std::string_view announced) {
    const network::endpoint_entry at = network::text_to_address(announced);
    // A port beyond 16 bits must not wrap into another one, such as that of mDNS.
    if (at.address.is_unspecified() || at.port < 1 || at.port > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return group_endpoint{at.address, static_cast<std::uint16_t>(at.port)};
}

bool is_joinable_group(const asio::ip::address& group) {
    constexpr std::uint32_t local_control_block = 0xE0000000, block_mask = 0xFFFFFF00;
    if (!group.is_multicast()) return false;
    return !group.is_v4() || (group.to_v4().to_uint() & block_mask) != local_control_block;
}

}  // namespace qel::reference::recv
