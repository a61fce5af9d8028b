#include "send/connection/transport_settings.h"

#include "core/network/endpoint.h"
#include "wire/quic/transport.h"
#include "wire/tcp/transport.h"
#include "wire/udp/transport.h"

namespace qel::reference::send {
namespace {

using wire::transport_kind;

std::unique_ptr<wire::send_transport> open_transport(const stream_route& route, const asio::ip::address& peer,
                                                     const network::subnet_list& adapters) {
    switch (route.via) {
        case transport_kind::quic:
            return QEL_quic::open_send({peer, route.port, QEL_quic::make_identifier(route.id), adapters});
        case transport_kind::multi_tcp:
            return QEL_tcp::open_send({.address = peer, .port = route.port, .subnets = adapters});
        case transport_kind::udp_unicast:
            return QEL_multicast::open_send(
                {.address = peer, .port = route.port, .stream_id = route.id, .subnets = adapters});
        default: return nullptr;
    }
}

}  // namespace

transport_settings transport_settings::read(const config::configuration& settings, bool is_routing) {
    const auto is_offered = [&](std::string_view key) {
        return !is_routing && get_bool(settings, key) && config::rudp_available(key);
    };
    return {
        .offered{.multicast = is_offered("qel.multicast.send.enable"),
                 .quic = is_offered("qel.rudp.send.enable"),
                 .multi_tcp = is_offered("qel.tcp.send.enable"),
                 .unicast = is_offered("qel.unicast.send.enable")},
        .multi_tcp_congestion_control = get_bool(settings, "qel.tcp.send.congestion_control"),
        .unicast_congestion_control = get_bool(settings, "qel.unicast.send.congestion_control"),
        .multicast_congestion_control = get_bool(settings, "qel.multicast.send.congestion_control"),
        .open = [adapters =
                     network::local_subnets(network::parse_subnet_list(get_string(settings, "qel.adapters.allowed")))](
                    const stream_route& route,
                    std::uint32_t peer) { return open_transport(route, network::from_network_order(peer), adapters); },
    };
}

offered_transports transport_settings::offered_now() const {
    offered_transports now = offered;
    now.multicast = now.multicast && (!multicast_is_open || multicast_is_open());
    return now;
}

bool transport_settings::is_paced(transport_kind via) const {
    switch (via) {
        case transport_kind::multi_tcp: return multi_tcp_congestion_control;
        case transport_kind::udp_unicast: return unicast_congestion_control;
        case transport_kind::udp_multicast: return multicast_congestion_control;
        default: return true;
    }
}

}  // namespace qel::reference::send
