#include "bench/hostile/quic_reassembly.h"

#include <list>

#include "bench/hostile/peers.h"
#include "bench/hostile/quic_peers.h"
#include "bench/hostile/receiver_shares.h"
#include "tests/support/hosts.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// The attacker's address, on the sending host beside the good sender's.
constexpr const char* attacker_address = "10.77.0.8";

/// The victim is the only process of the library on its host, so its QUIC port is the first one tried.
constexpr std::uint16_t victim_port = 5960;

/// The connections that one address may have at a QUIC port.
constexpr int connections = 32;
/// What each sends ahead on its first stream: all that a new connection's window lets it.
constexpr std::size_t bytes_ahead = (256 << 10) - (8 << 10);
constexpr std::size_t piece = 1000;
/// Streams that each starts with their second byte, within the 1,024 that a connection may have open.
constexpr std::uint64_t streams_each = 1000;

std::chrono::seconds attack_time(const arena& field) { return field.size.is_short ? 3s : 10s; }

wov_quic::address_type address_of(const std::string& host, std::uint16_t port = 0) {
    wov_quic::address_type address;
    address.set_port(port);
    if (!address.resolve(host)) throw std::runtime_error("not an address: " + host);
    return address;
}

/// Reads and writes for each connection until the time is up.
void drive(std::list<quic_peer>& peers, wov_quic::details::receive_buffers& room, std::chrono::milliseconds time) {
    for (const steady::time_point end = steady::now() + time; steady::now() < end; std::this_thread::sleep_for(2ms))
        for (quic_peer& each : peers) each.advance(room);
}

void fill(quic_peer& peer) {
    const bytes data(piece, 0x5a);
    for (std::size_t offset = 1; offset + piece <= bytes_ahead; offset += piece) peer.write_stream(0, offset, data);
    const bytes second(1, 0xa5);
    for (std::uint64_t stream = 1; stream <= streams_each; ++stream) peer.write_stream(4 * stream, 1, second);
    peer.flush();
}

}  // namespace

void send_quic_streams_ahead(arena& field) {
    field.hosts.a.shell(std::string("ip address add ") + attacker_address + "/24 dev eth0");
    const wov_quic::address_type port = address_of(test::two_hosts::address_b(), victim_port);
    const wov_quic::address_type own = address_of(attacker_address);
    const return_watch watch(field);
    field.attack_begins();
    field.hosts.a.run([&] {
        wov_quic::details::receive_buffers room;
        std::list<quic_peer> peers;
        for (int i = 0; i < connections; ++i) peers.emplace_back(port, own);
        drive(peers, room, 1s);
        int filled = 0;
        for (quic_peer& each : peers) {
            if (!each.take_over()) continue;
            fill(each);
            ++filled;
            drive(peers, room, 20ms);
        }
        field.remark(std::to_string(filled) + " of " + std::to_string(connections) + " connections sent ahead");
        field.expect(filled > 0, "no connection was admitted");
        expect_pictures_in_time(field);
        for (const steady::time_point end = steady::now() + attack_time(field); steady::now() < end;) {
            drive(peers, room, 200ms);
            for (quic_peer& each : peers) each.flush();
        }
        const auto ended = std::ranges::count_if(peers, &quic_peer::has_ended);
        field.remark(std::to_string(ended) + " ended by the victim");
        for (quic_peer& each : peers) each.leave();
    });
    watch.expect_back(field);
    field.attackers_left();
}

}  // namespace hostile
