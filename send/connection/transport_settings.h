#pragma once

#include <functional>
#include <memory>

#include "core/config/configuration.h"
#include "send/connection/control_metadata.h"

namespace qel::reference::send {

/// How one sender uses the transports.
struct transport_settings {
    /// A routing object offers none.
    static transport_settings read(const config::configuration& settings, bool is_routing);

    /// Whether messages are spread over their duration.
    bool is_paced(wire::transport_kind via) const;

    /// What a receiver that switches a stream on now may get: multicast only while the groups' senders are open.
    offered_transports offered_now() const;

    offered_transports offered{};
    bool multi_tcp_congestion_control = false;
    bool unicast_congestion_control = false;
    bool multicast_congestion_control = false;

    /// Builds a route's transport to an IPv4 address in network byte order, over the allowed adapters. It may take
    /// seconds, and gives null when the receiver can't be reached.
    std::function<std::unique_ptr<wire::send_transport>(const stream_route& route, std::uint32_t peer)> open{};

    /// Whether the multicast groups can be sent to; unset counts as yes.
    std::function<bool()> multicast_is_open{};
};

}  // namespace qel::reference::send
