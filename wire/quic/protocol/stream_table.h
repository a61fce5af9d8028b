#pragma once

#include <ngtcp2/ngtcp2.h>

#include <list>
#include <map>

#include "wire/quic/protocol/send_queue.h"

namespace wov_quic::details {

/// Hears what happens on one stream.
class stream_observer {
public:
    virtual void on_data(byte_view data) = 0;

    /// This side has ended the stream, or the peer has ended a stream that it opened, or has stopped this side's
    /// sending, or the connection is gone. May be called again.
    virtual void on_ended() = 0;

    /// The peer has acknowledged the end of what this side sent, or the stream was reset or is gone. May be called
    /// again.
    virtual void on_released() {}

    /// Kept by the stream table; negative while the stream is in none.
    std::int64_t id = -1;

protected:
    ~stream_observer() = default;
};

/// The streams of one connection: what each has to send, whose turn it is, and how they end. Its commands ignore a
/// stream that is gone, and must not be given from inside one of ngtcp2's callbacks. It runs on the connection's
/// thread.
class stream_table {
public:
    /// Fails the sends that are left, so ngtcp2's connection must be gone by then.
    ~stream_table();

    void attach(ngtcp2_conn* connection) { connection_ = connection; }
    void set_round_robin(bool enabled) { round_robin_ = enabled; }
    std::size_t size() const { return streams_.size(); }

    /// The peer hears of the stream with its first data. An empty frame could tell it sooner, but ngtcp2 aborts when it
    /// has to repeat two frames of one offset.
    void open(std::shared_ptr<stream_observer> observer);
    void send(const stream_observer& observer, std::shared_ptr<send_request> request);

    /// Ends the stream after what is queued.
    void shutdown(const stream_observer& observer);

    /// The same, but resets the stream if it is still there after a second. False when the stream is gone already.
    bool close(const stream_observer& observer, ngtcp2_tstamp now);

    /// Resets the stream in both directions.
    void abort(const stream_observer& observer);

    // ngtcp2's events.
    void on_opened(std::int64_t id, std::shared_ptr<stream_observer> observer);
    /// Gives the stream back its room for what it took; the connection's room is the engine's to give.
    void on_data(std::int64_t id, byte_view data);
    void on_peer_ended(std::int64_t id);
    void on_acknowledged(std::int64_t id, std::uint64_t offset, std::uint64_t size);
    void on_gone(std::int64_t id);

    /// Gives the streams that flow control held back another turn.
    void unblock() { ready_.splice(ready_.end(), blocked_); }

    /// Has ngtcp2 write its next datagram, with data of the stream whose turn it is, and gives ngtcp2's result. `route`
    /// learns where the datagram goes.
    ngtcp2_ssize write(std::span<std::uint8_t> out, ngtcp2_path* route, ngtcp2_tstamp now);

    ngtcp2_tstamp expiry() const;

    /// False when even a reset did not end a stream whose sends someone waits for. ngtcp2 may read their bytes as long
    /// as it has the stream, so only the end of the connection can complete them.
    [[nodiscard]] bool handle_expiry(ngtcp2_tstamp now);

private:
    enum class sending { open, finishing, finished, reset };

    struct stream {
        std::shared_ptr<stream_observer> observer;
        send_queue queue;
        sending state = sending::open;
        bool is_closing = false;
        bool has_turn = false;  // is in `ready_` or `blocked_`
    };

    struct deadline {
        ngtcp2_tstamp time;
        std::int64_t id;
    };

    stream* find(std::int64_t id);
    void schedule(stream& entry);
    void finish(stream& entry);
    void reset(stream& entry);
    void report_if_drained(stream& entry);
    void add_deadline(std::int64_t id, ngtcp2_tstamp now);
    ngtcp2_ssize write_from(stream& entry, std::span<std::uint8_t> out, ngtcp2_path* route, ngtcp2_tstamp now);

    ngtcp2_conn* connection_ = nullptr;
    bool round_robin_ = false;
    std::map<std::int64_t, stream> streams_;
    std::list<std::int64_t> ready_;
    std::list<std::int64_t> blocked_;
    std::deque<deadline> deadlines_;  // in order of time
};

}  // namespace wov_quic::details
