#pragma once

#include <map>
#include <string>
#include <string_view>

#include "wire/quic/protocol/protection.h"

namespace wov_quic::details {

/// What a socket does with a datagram that has arrived.
enum class datagram_fate {
    dropped,             // unreadable, or nothing here can take it
    offer_versions,      // a client's first datagram in a version not spoken here
    to_connection,       // to the connection that its destination id names
    to_only_connection,  // a dialled socket's one connection, which tells a stray packet of its own from noise
    answer_stray,        // a short header for a connection that this socket does not know
    first_packet,        // may open a new connection, if it is welcome
};

/// What a datagram's header says of where it goes; the id and the header point into the datagram.
struct datagram_header_read {
    datagram_fate fate = datagram_fate::dropped;
    byte_view id;  // of the destination
    ngtcp2_version_cid header{};
};

/// The first step, before the destination id is looked up: `to_connection` stands for all that are routed by it.
datagram_header_read read_destination(byte_view datagram, bool is_listening);

template <class Connection>
struct datagram_destination : datagram_header_read {
    Connection* connection = nullptr;  // for the two fates that go to one
};

/// A socket's table of connection ids, and the rules by which it routes each datagram to a connection, answers it or
/// drops it. A plain value, used by the socket's owner on its worker.
template <class Connection>
class datagram_router {
public:
    void add_route(byte_view id, Connection& connection) { routes_.emplace(as_key(id), &connection); }
    void remove_route(byte_view id) {
        if (const auto found = routes_.find(as_key(id)); found != routes_.end()) routes_.erase(found);
    }

    /// A listening socket takes first packets; a dialled one has `only` as its one connection, or null.
    datagram_destination<Connection> route(byte_view datagram, bool is_listening, Connection* only) const {
        datagram_destination<Connection> routed{read_destination(datagram, is_listening)};
        if (routed.fate != datagram_fate::to_connection) return routed;
        if (const auto known = routes_.find(as_key(routed.id)); known != routes_.end()) {
            routed.connection = known->second;
        } else if (!is_listening && only) {
            routed.fate = datagram_fate::to_only_connection;
            routed.connection = only;
        } else if (!has_long_header(datagram))
            routed.fate = datagram_fate::answer_stray;
        else
            routed.fate = is_listening ? datagram_fate::first_packet : datagram_fate::dropped;
        return routed;
    }

private:
    static std::string_view as_key(byte_view id) { return {reinterpret_cast<const char*>(id.data()), id.size()}; }

    std::map<std::string, Connection*, std::less<>> routes_;
};

}  // namespace wov_quic::details
