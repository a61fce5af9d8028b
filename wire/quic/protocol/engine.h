#pragma once

#include <memory>
#include <optional>

#include "wire/quic/protocol/memory_meter.h"
#include "wire/quic/protocol/properties.h"
#include "wire/quic/protocol/protection.h"
#include "wire/quic/protocol/receive_window.h"
#include "wire/quic/protocol/stream_table.h"

namespace wov_quic::details {

/// The length of the connection ids by which peers address this side.
inline constexpr std::size_t connection_id_size = 8;

/// The protocol state of one QUIC connection, kept by ngtcp2: datagrams and the time go in, datagrams and events come
/// out. It knows no socket and no clock, and serves one thread. Its observers may call `refuse` and nothing else.
class engine {
public:
    class observer {
    public:
        virtual void on_connected(const std::string& protocol) = 0;

        /// The peer has started a stream; gives the observer for it.
        virtual std::shared_ptr<stream_observer> on_stream() = 0;

        /// The peer may use, or has given up, one more id for this connection.
        virtual void on_id_issued(byte_view id) = 0;
        virtual void on_id_retired(byte_view id) = 0;

        /// The peer has been found at another address, and answered there.
        virtual void on_route_changed(const path&) {}

    protected:
        ~observer() = default;
    };

    static constexpr std::size_t longest_datagram = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE + protection::greatest_growth;

    /// A server's engine when `first_packet` is the header of a client's Initial packet, a client's when it is null.
    /// What it holds of the peer's is charged to `peer_share`, which must outlive it.
    engine(const alpn_list& protocols, bool encrypt, const path& route, const ngtcp2_pkt_hd* first_packet,
           observer& events, memory::budget_share& peer_share, ngtcp2_tstamp now);

    stream_table& streams() { return streams_; }

    /// `tag_size` bytes after the datagram must be writable; they are left as they were. A server follows a client
    /// that turns up at another address once the client has answered there; a client ignores what comes by another
    /// route, since servers do not move.
    void receive(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now);

    /// Takes a datagram with an unknown connection id, which may be the peer saying that it has lost the connection.
    void receive_stray(byte_view datagram);

    /// Writes the next datagram and gives its size, or 0 when nothing may be sent now. It goes by `route`.
    std::size_t write(std::span<std::uint8_t, longest_datagram> out, ngtcp2_tstamp now);

    /// When `handle_expiry` is next due.
    ngtcp2_tstamp expiry() const;
    void handle_expiry(ngtcp2_tstamp now);

    void shutdown();
    void refuse();

    /// Ends the connection without a word to the peer.
    void abandon(int status);

    /// Why the connection has ended, once it has. Then `write` gives at most the datagram that tells the peer.
    const std::optional<closed_reason_type>& closed_reason() const { return closed_reason_; }

    /// Where the last datagram written goes.
    const path& route() const { return written_route_; }
    connection_statistics_type statistics() const;

    /// Roughly, in bytes. Flow control doesn't bound it: a byte that comes early on a new stream takes a whole buffer.
    std::size_t memory_held() const;

    const receive_window& window() const { return window_; }

private:
    struct deleter {
        void operator()(ngtcp2_conn* connection) const { ngtcp2_conn_del(connection); }
    };

    static ngtcp2_callbacks callbacks();

    void issue_id(ngtcp2_cid& id, std::uint8_t* token);
    void keep_alive_within_idle_timeout();
    void fail(int error);
    void close_with(const ngtcp2_connection_close_error& farewell, closed_reason_type reason);
    void watch_acknowledgements(ngtcp2_tstamp now);
    void on_handshake_completed();
    void extend_window(std::uint64_t bytes);
    void close_for_memory();
    void watch_silence(ngtcp2_tstamp now);
    void follow_route();
    std::size_t write_farewell(std::span<std::uint8_t> out, ngtcp2_tstamp now);

    observer& observer_;
    const bool is_server_;
    path route_;          // the one that ngtcp2 has validated
    path written_route_;  // of the last datagram written
    ngtcp2_path_storage written_on_;
    std::optional<ngtcp2_tstamp> acknowledgement_deadline_;
    std::uint64_t bytes_in_flight_ = 0;
    ngtcp2_tstamp now_;                            // of the datagram or timer at hand
    ngtcp2_duration round_trip_;                   // smoothed, as of the last datagram
    std::optional<ngtcp2_duration> idle_timeout_;  // the shorter of the two sides', once the handshake is done
    ngtcp2_tstamp last_heard_;
    std::optional<closed_reason_type> closed_reason_;
    std::optional<ngtcp2_connection_close_error> farewell_;
    memory_meter memory_;
    receive_window window_;
    protection protection_;
    stream_table streams_;
    std::unique_ptr<ngtcp2_conn, deleter> connection_;  // refers to the four above
};

}  // namespace wov_quic::details
