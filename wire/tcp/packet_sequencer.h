#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "wire/tcp/message_joiner.h"
#include "wire/tcp/packet_reader.h"

namespace QEL_tcp {

/// Puts the packets of a stream's connections back in order and joins them into messages. The owner adds the sockets,
/// the lock and the clock: it reads each connection into its reader, tells the sequencer when bytes have arrived, and
/// then reads again from the connections that it names and closes the others that it names. One thread at a time.
///
/// A connection whose next packet is early is held, unread, until the others have caught up. Anyone may connect, so a
/// stranger's packets can take numbers that the sender will use, and leave the sender's own waiting for ever. So a gap
/// that no connection fills for `gap_limit` is given up: the stream goes on from the held packets of the sender whose
/// connections have carried most of it, and a stranger who has stopped costs at most a few such waits. A sender writes
/// its packets in order on each connection, and a held one is not read: so once every connection is held, the packet
/// awaited can no longer come, and the gap is given up at once. A connection that was closed with packets in it, as
/// when its sender's end was pushed out for a stranger's, leaves a gap every few packets, and the stream would fall
/// further behind with every wait.
///
/// A freed port soon serves the next endpoint, so a sender that answers a request which the receiver has already taken
/// back can reach the endpoint that was opened after it. The sender that follows numbers its packets from 0 again. So
/// once no connection of the sender whose packet was taken last is open, a packet 0 from another sender's port starts
/// the stream over at once.
class packet_sequencer {
public:
    using clock = std::chrono::steady_clock;
    using connection_id = std::uint64_t;

    /// Far more than the connections between two machines' adapters, but few enough that strangers cannot take the
    /// descriptors of the process. Beyond it a new connection takes the place of the one that has carried least of the
    /// stream, the oldest first: a sender's connections carry its packets in turn, a stranger's few or none.
    static constexpr std::size_t max_connections = 128;

    /// Longer than a sender's packets take to overtake each other on different connections, short enough that a stream
    /// soon comes back once a stranger has stopped.
    static constexpr std::chrono::milliseconds gap_limit{1'000};

    /// A held connection whose packet the stream has gone on without for this long is closed: it is a stranger's, or
    /// an earlier sender's that left while it was held and so unread.
    static constexpr std::chrono::milliseconds stale_limit = 5 * gap_limit;

    /// How long a stream may be without a connection that has carried it before it has ended. A sender that answers a
    /// request which the receiver has already taken back replaces its connections with those of its next one within a
    /// few round trips, and that one starts the stream over.
    static constexpr std::chrono::milliseconds replacement_limit{500};

    /// Called for every packet taken in sequence, with the message that it ended, if any.
    using packet_handler = std::function<void(std::optional<joined_message> ended)>;

    /// Called with what a peer has caused and how often, for the log: the first time, and then as the count doubles,
    /// so that a peer who repeats it cannot fill the log.
    using report_handler = std::function<void(const char* what, std::size_t count)>;

    /// `share` is charged with the messages being joined, and must outlive them.
    packet_sequencer(memory::budget_share& share, packet_handler on_packet, report_handler report = {});

    /// A new connection from the sender that listens on `sender_port`. `reader` must outlive it, until the sequencer
    /// names it among those to close or the owner tells that it has ended. It is to be read.
    connection_id open(packet_reader& reader, std::uint16_t sender_port);

    /// Whether this many more connections would fit without closing one.
    bool has_room(std::size_t more) const { return connections_.size() + more <= max_connections; }

    /// New bytes have arrived on `from` or, with `is_open` false, it has ended. Takes what comes next in sequence from
    /// it and from the held connections. An unknown or closed connection is ignored.
    void arrived(connection_id from, bool is_open, clock::time_point now);

    /// Closes the connections held for `stale_limit`, and gives up a gap that has kept packets waiting for
    /// `gap_limit` or that no connection can fill. To be called now and then.
    void heal(clock::time_point now);

    /// Whether the stream has ended: since `replacement_limit` before `now`, no open connection has carried any of it.
    /// A sender never connects again, so its stream has then lost the way it came. One that has carried nothing has
    /// not ended, and a stranger whose packets were taken cannot end it while the sender's connections stay.
    bool has_ended(clock::time_point now) const {
        return carriers_left_at_ && now - *carriers_left_at_ >= replacement_limit;
    }

    /// Frees what it keeps for the messages of a stream that has ended. It starts to keep memory again with the next
    /// message.
    void free_kept_memory() { joiner_.free_kept_chunks(); }

    /// After each call: the connections to read again, and those to close and forget. One that was being read and is
    /// in neither list is held: it is named to be read again once its turn comes.
    std::span<const connection_id> to_read() const { return to_read_; }
    std::span<const connection_id> to_close() const { return to_close_; }

    /// The number of the next packet to take.
    std::uint16_t expected() const { return joiner_.expected(); }
    /// The port on which the sender of the packet taken last listens.
    std::optional<std::uint16_t> sender_port() const { return last_sender_port_; }
    std::size_t connections() const { return connections_.size(); }
    std::size_t held() const { return held_.size(); }

private:
    struct connection {
        packet_reader* reader;
        std::uint16_t sender_port;
        std::size_t taken;                  // packets of the stream that it has carried
        std::optional<std::uint16_t> held;  // the number of its first packet while it waits
        clock::time_point held_since;
    };

    void begin_call();
    void take_from(connection_id id, clock::time_point now);
    void take_held(clock::time_point now);
    bool is_gap_unfillable() const;
    void give_up_gap(clock::time_point now);
    std::optional<connection_id> release_next_held();
    bool starts_another_sender(const connection& early, std::uint16_t sequence) const;
    void hold(connection_id id, std::uint16_t sequence, clock::time_point now);
    void close(connection_id id);
    void make_room();
    std::uint16_t first_held_after_gap() const;
    void note(std::size_t& count, const char* what) const;
    bool has_a_carrier() const;
    void note_carriers(clock::time_point now);

    message_joiner joiner_;
    const packet_handler on_packet_;
    const report_handler report_;

    std::map<connection_id, connection> connections_;  // oldest first
    connection_id next_id_ = 0;
    std::vector<connection_id> held_;  // in the order in which they came
    clock::time_point waiting_since_;  // of the held ones, since a packet was last taken
    std::optional<std::uint16_t> last_sender_port_;
    std::optional<clock::time_point> carriers_left_at_;  // while none is open

    std::vector<connection_id> to_read_, to_close_;
    std::size_t evictions_ = 0, gaps_given_up_ = 0, refused_messages_ = 0, stale_closed_ = 0;
};

}  // namespace QEL_tcp
