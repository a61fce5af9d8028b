#pragma once

#include <list>
#include <map>
#include <set>
#include <string>

#include "wire/quic/io/address_turns.h"
#include "wire/quic/io/admission.h"
#include "wire/quic/io/datagram_router.h"
#include "wire/quic/io/send_batch.h"
#include "wire/quic/io/worker.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

namespace wov_quic::details {

class connection_type;

/// A UDP socket at work: it routes datagrams to its connections by their ids, and lets them take turns to send. A
/// dialled connection has one of its own; a listener's serves all that it accepts. Used on its worker alone.
class endpoint : public std::enable_shared_from_this<endpoint> {
public:
    using connection_ptr = std::shared_ptr<connection_type>;

    /// Makes and starts the connection for a client's first packet; one that is not welcome is refused at once.
    using acceptor =
        std::function<connection_ptr(endpoint&, const ngtcp2_pkt_hd& first_packet, const path& route, bool is_welcome)>;

    /// Without an acceptor, it closes when its one connection has ended.
    endpoint(std::shared_ptr<worker> thread, udp_socket socket, acceptor accept = nullptr);
    ~endpoint();

    const address_type& local() const { return socket_.local(); }

    /// Starts to read; from then on it keeps itself alive until it is closed.
    void start() { await_datagrams(); }

    /// Shuts its connections down and closes the socket.
    void close();

    // For its connections. It owns each from `add` to `remove`.
    void add(connection_ptr connection);
    void remove(const connection_ptr& connection);
    void add_route(byte_view id, connection_type& connection) { router_.add_route(id, connection); }
    void remove_route(byte_view id) { router_.remove_route(id); }
    void on_established(connection_type& connection) { half_open_.remove(&connection); }
    /// Has what a connection that ended held given back to the system soon, with what others free meanwhile.
    void on_ended(std::size_t held);

    /// Gives the connection a turn to send, after the work at hand.
    void schedule(connection_ptr connection);

    /// Sends past the queue, for a connection's last word. The datagram is lost when the socket is full.
    void send_now(byte_view datagram, const path& route);

private:
    void await_datagrams();
    void read_datagrams();
    /// Whether datagrams are left to hand on.
    bool on_readable();
    void dispatch(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now);
    connection_type* accept(byte_view datagram, const path& route);
    void offer_versions(const ngtcp2_version_cid& header, const path& route);
    void answer_stray(byte_view datagram, byte_view id, const path& route);
    void flush();
    void flush_later();
    void flush_when_writable();
    void check_refusal();

    std::shared_ptr<worker> worker_;
    udp_socket socket_;
    asio::posix::stream_descriptor readiness_;  // borrows the socket's descriptor
    acceptor accept_;
    std::unique_ptr<address_turns> turns_;  // of a listener, which serves many peers
    std::uint64_t dropped_told_ = 0;
    ngtcp2_tstamp next_drop_line_ = 0;

    connection_admission admission_;  // outlives the slots below
    std::set<connection_ptr> connections_;
    std::map<const connection_type*, memory::address_slots::slot> address_slots_;  // of the accepted connections
    std::map<const connection_type*, address_type> peers_;                         // where they were accepted from
    datagram_router<connection_type> router_;
    std::list<connection_type*> half_open_;  // the oldest first
    asio::steady_timer trim_timer_;
    bool trim_is_due_ = false;

    std::deque<connection_ptr> waiting_;  // for their turn to send
    bool flush_is_due_ = false;
    send_batch batch_;
};

}  // namespace wov_quic::details
