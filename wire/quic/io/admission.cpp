/*
 * Decides who may open a connection and whose memory share it draws on. Connection slots and
 * memory shares both go by host_of(), so ports don't matter and an IPv4-mapped IPv6 address counts
 * as its IPv4 one.
 */
#include "wire/quic/io/admission.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace wov_quic::details {

asio::ip::address host_of(const address_type& address) {
    const address_type plain = address.unmapped();
    // The socket structure holds the address in network byte order, while address_v4 takes the
    // number in host order.
    if (plain.is_ipv4()) return asio::ip::address_v4(ntohl(plain.v4().sin_addr.s_addr));
    asio::ip::address_v6::bytes_type bytes;
    std::ranges::copy(plain.v6().sin6_addr.s6_addr, bytes.begin());
    return asio::ip::address_v6(bytes, plain.v6().sin6_scope_id);
}

std::optional<ngtcp2_pkt_hd> read_first_packet(byte_view datagram) {
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return std::nullopt;
    if (header.version != NGTCP2_PROTO_VER_V1) return std::nullopt;
    return header;
}

std::shared_ptr<memory::budget_share> share_of(const path& route) {
    const asio::ip::address peer = host_of(route.remote);
    if (peer.is_loopback() || peer == host_of(route.local)) return std::make_shared<memory::budget_share>();
    return memory::address_shares::process().of(peer);
}

connection_admission::verdict connection_admission::admit(const path& route, std::size_t served) {
    verdict made{peer_slots_.try_take(host_of(route.remote), host_of(route.local))};
    const bool has_room = served < most_connections_;
    made.is_welcome = has_room && made.slot;
    made.has_become_full = !has_room && !std::exchange(is_refusing_, true);
    if (has_room && !made.slot && std::has_single_bit(++refused_of_one_address_))
        made.refused_of_one_address = refused_of_one_address_;
    // Only an admitted connection resets this. A refusal over the address's share leaves it set,
    // so a socket that fills up again before then isn't reported twice.
    if (made.is_welcome) is_refusing_ = false;
    return made;
}

}  // namespace wov_quic::details
