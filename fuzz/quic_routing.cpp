// Input: a first byte that makes the socket a listener or a dialled one, then steps: a datagram from one of a few
// addresses, a connection's end, or a connection's new id.
//
// Besides not crashing: each datagram goes where a plain table of ids says, and a datagram routed to a connection
// carries one of that connection's ids; only a listener opens connections, only for a long header of version 1 that
// no connection owns, in a datagram of a client's first size; a connection is refused exactly when the socket or the
// client's address has no more room, and neither ever holds more than its bound.
#include <arpa/inet.h>

#include <map>
#include <memory>
#include <vector>

#include "fuzz/input.h"
#include "wire/quic/io/admission.h"
#include "wire/quic/io/datagram_router.h"
#include "wire/quic/protocol/engine.h"

namespace {

using namespace wov_quic::details;
using fuzz::require;

constexpr std::size_t most_connections = 6;
constexpr std::size_t most_per_address = 2;
constexpr std::size_t client_first_size = 1200;  // a client pads its first datagram to at least this
constexpr std::size_t short_header_size = 1 + connection_id_size;
constexpr std::size_t long_header_size = 1 + 4 + 1 + 1;  // with two empty ids
constexpr std::uint8_t version_1[] = {0, 0, 0, 1};

/// Where datagrams come from; the first is this machine's own address, on which the socket listens.
struct sender {
    const char* host;
    const char* counted_as;  // the machine whose share it takes, or null for this one
};
constexpr sender senders[] = {{"10.0.0.9", nullptr},    {"127.0.0.1", nullptr},          {"10.0.0.1", "10.0.0.1"},
                              {"10.0.0.2", "10.0.0.2"}, {"::ffff:10.0.0.1", "10.0.0.1"}, {"fe80::1", "fe80::1"},
                              {"::1", nullptr}};

wov_quic::address_type address_of(const char* host) {
    if (in_addr v4; inet_pton(AF_INET, host, &v4) == 1) return wov_quic::address_type(v4);
    in6_addr v6;
    inet_pton(AF_INET6, host, &v6);
    return wov_quic::address_type(v6);
}

struct connection {
    std::vector<fuzz::bytes> ids;
    const char* counted_as;
    memory::address_slots::slot slot;
};

/// The destination id, read as the header's layout gives it rather than by the code under test.
fuzz::bytes destination_id(fuzz::byte_view datagram) {
    if (datagram[0] & 0x80) return {datagram.begin() + 6, datagram.begin() + 6 + datagram[5]};
    return {datagram.begin() + 1, datagram.begin() + short_header_size};
}

struct socket_model {
    bool is_listening;
    datagram_router<connection> router;
    connection_admission admission{most_connections, most_per_address};
    std::vector<std::unique_ptr<connection>> connections;
    std::map<fuzz::bytes, connection*> owners;  // the plain table of ids
    bool is_refusing = false;

    std::size_t held_by(const char* machine) const {
        return std::ranges::count_if(connections, [&](const auto& held) {
            return held->counted_as && std::string_view(held->counted_as) == machine;
        });
    }

    void add_id(connection& to, fuzz::bytes id) {
        if (owners.contains(id)) return;  // ids are drawn at random where they are made
        router.add_route(id, to);
        owners.emplace(id, &to);
        to.ids.push_back(std::move(id));
    }

    void end(std::size_t which) {
        if (connections.empty()) return;
        const auto ended = connections.begin() + static_cast<std::ptrdiff_t>(which % connections.size());
        for (const fuzz::bytes& id : (*ended)->ids) {
            router.remove_route(id);
            owners.erase(id);
        }
        connections.erase(ended);
    }

    void receive(fuzz::byte_view datagram, const sender& from) {
        connection* const only = is_listening || connections.empty() ? nullptr : connections.front().get();
        const auto routed = router.route(datagram, is_listening, only);

        if (routed.fate == datagram_fate::dropped) return;
        const bool is_long = datagram.size() >= long_header_size && (datagram[0] & 0x80);
        require(is_long || datagram.size() >= short_header_size);
        if (routed.fate == datagram_fate::offer_versions) {
            require(is_listening && is_long && datagram.size() >= client_first_size);
            return require(!std::ranges::equal(datagram.subspan(1, 4), version_1));
        }
        const fuzz::bytes id = destination_id(datagram);
        require(std::ranges::equal(routed.id, id));
        const auto owner = owners.find(id);
        switch (routed.fate) {
            case datagram_fate::to_connection:
                return require(owner != owners.end() && routed.connection == owner->second);
            case datagram_fate::to_only_connection:
                return require(owner == owners.end() && !is_listening && routed.connection == only);
            case datagram_fate::answer_stray: return require(owner == owners.end() && !only && !is_long);
            case datagram_fate::first_packet:
                require(owner == owners.end() && is_listening && is_long);
                return open(datagram, from, id);
            case datagram_fate::dropped:
            case datagram_fate::offer_versions: break;
        }
        require(false);
    }

    void open(fuzz::byte_view datagram, const sender& from, fuzz::bytes id) {
        const std::optional<ngtcp2_pkt_hd> header = read_first_packet(datagram);
        if (!header) return;
        require(datagram.size() >= client_first_size && header->version == NGTCP2_PROTO_VER_V1);
        require(std::ranges::equal(std::span(header->dcid.data, header->dcid.datalen), id));

        wov_quic::path route{address_of(senders[0].host), address_of(from.host)};
        const bool has_room = connections.size() < most_connections;
        const bool has_share = !from.counted_as || held_by(from.counted_as) < most_per_address;
        connection_admission::verdict verdict = admission.admit(route, connections.size());
        require(verdict.is_welcome == (has_room && has_share));
        require(verdict.has_become_full == (!has_room && !is_refusing));
        is_refusing = has_room ? is_refusing && !verdict.is_welcome : true;
        if (!verdict.is_welcome) return;

        connections.push_back(std::make_unique<connection>(connection{{}, from.counted_as, std::move(verdict.slot)}));
        add_id(*connections.back(), std::move(id));
        require(connections.size() <= most_connections);
        if (from.counted_as) require(held_by(from.counted_as) <= most_per_address);
    }
};

enum step : std::uint8_t { datagram, padded_datagram, end, new_id };

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input input({data, size});
    socket_model socket{.is_listening = (input.number<std::uint8_t>() & 1) == 0};
    if (!socket.is_listening) {
        socket.connections.push_back(std::make_unique<connection>(connection{{}, nullptr, {}}));
        socket.add_id(*socket.connections.back(), fuzz::bytes(connection_id_size, 0xd1));
    }
    for (int steps = 0; !input.empty() && steps < 64; ++steps) {
        const auto chosen = input.number<std::uint8_t>();
        const sender& from = senders[(chosen >> 2) % std::size(senders)];
        switch (static_cast<step>(chosen & 3)) {
            case datagram:
            case padded_datagram: {
                fuzz::bytes bytes = input.piece();
                if ((chosen & 3) == padded_datagram && bytes.size() < client_first_size)
                    bytes.resize(client_first_size);
                socket.receive(bytes, from);
                break;
            }
            case end: socket.end(chosen >> 2); break;
            case new_id:
                if (!socket.connections.empty()) {
                    connection& to = *socket.connections[(chosen >> 2) % socket.connections.size()];
                    socket.add_id(to, input.piece());
                }
                break;
        }
    }
    return 0;
}
