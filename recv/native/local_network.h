#pragma once

#include <chrono>

#include "core/config/configuration.h"
#include "core/network/adapter.h"
#include "core/network/random.h"
#include "recv/native/source_address.h"

namespace qel::reference::recv {

/// This machine's adapters as they bear on reaching a sender. Used by "qelr:reconn"; any thread may read `allowed`.
class local_network {
public:
    explicit local_network(const config::configuration& configuration);

    /// Those of "qel.adapters.allowed" that exist; empty means any.
    const network::subnet_list& allowed() const { return allowed_; }

    /// A sender on this machine is always reached over 127.0.0.1.
    source_address route_to(source_address sender);

    /// The address to connect from, in network byte order: one of the allowed ones at random, or 0 for any.
    std::uint32_t local_address_for(source_address sender);

    /// Whether the sender's multicast can be expected to arrive here. When this machine has no route for the groups,
    /// the answer is no and `no_route` tells why; the sender would otherwise be asked for what can't arrive.
    bool multicast_reaches_from(source_address sender, std::error_code& no_route);

    /// A group of the kind that senders choose, for the route to be looked up.
    std::string probe_group() const;

private:
    const network::adapter_list& local_adapters();

    const config::configuration& configuration_;
    const network::subnet_list allowed_;
    network::random_generator generator_{std::random_device()()};
    network::adapter_list adapters_;
    std::chrono::nanoseconds adapters_expire_{};
};

/// Whether it is exactly 127.0.0.1.
bool is_loopback(source_address sender);

}  // namespace qel::reference::recv
