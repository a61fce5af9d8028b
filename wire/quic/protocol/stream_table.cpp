/*
 * Ties ngtcp2's stream ids to observers and send queues, and picks the stream that fills the next
 * packet. A send gives its stream a turn in ready_; write serves the front turn, then keeps, moves
 * or drops it. The sending half goes from open through finishing to finished, and a reset can cut
 * in at any point. Entries leave the table only in on_gone, so the lists of turns and deadlines
 * may name streams that are gone, and ids are looked up again when their turn or deadline comes.
 */
#include "wire/quic/protocol/stream_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/api_guard.h"

namespace wov_quic::details {
namespace {

constexpr std::int64_t no_stream = -1;
// Bounds the blocks, not the bytes, of one packet: a request of 20 small blocks needs at least
// three packets.
constexpr std::size_t blocks_per_packet = 8;

/// What a closed stream is given to end gracefully, and then once more to end by a reset.
constexpr ngtcp2_duration closing_time = NGTCP2_SECONDS;

// One stream can get here more than once, for example in reset and again in on_gone.
void report_end(stream_observer& observer) {
    lib::guarded([&] { observer.on_ended(); });
}

void report_release(stream_observer& observer) {
    lib::guarded([&] { observer.on_released(); });
}

}  // namespace

stream_table::~stream_table() {
    for (auto& [id, entry] : streams_) {
        // With the id cleared first, a completion or report that calls back into the table finds
        // no stream.
        entry.observer->id = no_stream;
        entry.queue.clear();
        report_end(*entry.observer);
        report_release(*entry.observer);
    }
}

void stream_table::open(std::shared_ptr<stream_observer> observer) {
    std::int64_t id = no_stream;
    if (ngtcp2_conn_open_bidi_stream(connection_, &id, nullptr) != 0) return report_end(*observer);
    on_opened(id, std::move(observer));
}

void stream_table::send(const stream_observer& observer, std::shared_ptr<send_request> request) {
    stream* const entry = find(observer.id);
    // A request that is turned away here is not queued; once its last owner lets go, its
    // completion runs with false.
    if (!entry || entry->state != sending::open) return;
    entry->queue.push(std::move(request));
    if (entry->queue.has_unsent()) schedule(*entry);
}

void stream_table::shutdown(const stream_observer& observer) {
    if (stream* const entry = find(observer.id)) finish(*entry);
}

bool stream_table::close(const stream_observer& observer, ngtcp2_tstamp now) {
    stream* const entry = find(observer.id);
    if (!entry) return false;
    // A repeated close leaves the first deadline in force. True means that the stream still
    // exists, false that it is already gone.
    if (std::exchange(entry->is_closing, true)) return true;
    add_deadline(observer.id, now);
    finish(*entry);
    return true;
}

void stream_table::abort(const stream_observer& observer) {
    if (stream* const entry = find(observer.id)) reset(*entry);
}

void stream_table::on_opened(std::int64_t id, std::shared_ptr<stream_observer> observer) {
    stream& entry = streams_[id];
    entry.observer = std::move(observer);
    entry.observer->id = id;
}

void stream_table::on_data(std::int64_t id, byte_view data) {
    if (const stream* const entry = find(id)) entry->observer->on_data(data);
    // Raises the limit of this stream alone; ngtcp2 keeps the connection's limit apart.
    ngtcp2_conn_extend_max_stream_offset(connection_, id, data.size());
}

void stream_table::on_peer_ended(std::int64_t id) {
    // The two halves of a stream are apart. A peer that only receives on a stream that this side opened may finish or
    // reset its own unused half as soon as it takes the stream; only STOP_SENDING, a reset of this side's half or the
    // connection's end stop what this side sends.
    if (ngtcp2_conn_is_local_stream(connection_, id)) return;
    if (stream* const entry = find(id)) {
        // What is queued still goes out: a peer that has only lost interest makes no send fail.
        finish(*entry);
        // The end is reported at once, even while queued bytes still go out.
        report_end(*entry->observer);
    }
}

void stream_table::on_acknowledged(std::int64_t id, std::uint64_t offset, std::uint64_t size) {
    if (stream* const entry = find(id)) {
        // ngtcp2 reports acknowledged bytes in order and without gaps, so the end of this range is
        // the end of all that has arrived.
        entry->queue.acknowledge(offset + size);
        report_if_drained(*entry);
        // The end goes alone, in a frame without data. Should ngtcp2 join it to data that it repeats, the reset after
        // the closing time releases the stream instead.
        if (entry->state == sending::finished && entry->queue.empty() && size == 0) report_release(*entry->observer);
    }
}

void stream_table::on_gone(std::int64_t id) {
    // The entry leaves the table before any callback runs, while the node keeps it alive to the
    // end of this method.
    const auto node = streams_.extract(id);
    if (!node) return;
    // A stream that the peer opened gives its place back, so that the peer may open another.
    if (!ngtcp2_conn_is_local_stream(connection_, id)) ngtcp2_conn_extend_max_streams_bidi(connection_, 1);
    node.mapped().observer->id = no_stream;
    node.mapped().queue.clear();
    report_end(*node.mapped().observer);
    report_release(*node.mapped().observer);
}

ngtcp2_ssize stream_table::write(std::span<std::uint8_t> out, ngtcp2_path* route, ngtcp2_tstamp now) {
    while (!ready_.empty()) {
        stream* const entry = find(ready_.front());
        if (!entry || entry->state == sending::reset) {
            ready_.pop_front();
            continue;
        }
        const ngtcp2_ssize result = write_from(*entry, out, route, now);
        // A stream out of flow-control credit steps aside for the next one. It keeps has_turn, so
        // a later send does not put it into ready_ a second time. A stream that is reset here
        // stays at the front, and the next pass drops it.
        if (result == NGTCP2_ERR_STREAM_DATA_BLOCKED)
            blocked_.splice(blocked_.end(), ready_, ready_.begin());
        else if (result == NGTCP2_ERR_STREAM_SHUT_WR || result == NGTCP2_ERR_STREAM_NOT_FOUND)
            reset(*entry);  // The peer has asked us to stop sending.
        else
            return result;
    }
    return ngtcp2_conn_write_pkt(connection_, route, nullptr, out.data(), out.size(), now);
}

ngtcp2_ssize stream_table::write_from(stream& entry, std::span<std::uint8_t> out, ngtcp2_path* route,
                                      ngtcp2_tstamp now) {
    std::array<byte_view, blocks_per_packet> blocks;
    std::array<ngtcp2_vec, blocks_per_packet> vectors;
    const std::size_t count = entry.queue.peek(blocks);
    for (std::size_t i = 0; i < count; ++i)
        vectors[i] = {const_cast<std::uint8_t*>(blocks[i].data()), blocks[i].size()};

    // The end waits until no bytes are left to send, so it travels with a size of 0, which
    // on_acknowledged looks for.
    const bool is_last = count == 0 && entry.state == sending::finishing;
    ngtcp2_ssize taken = -1;
    const ngtcp2_ssize result =
        ngtcp2_conn_writev_stream(connection_, route, nullptr, out.data(), out.size(), &taken,
                                  is_last ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE,
                                  entry.observer->id, vectors.data(), count, now);
    // A negative count means that the packet, if there is one, carries nothing of this stream.
    // Zero is a real result: the end alone was written.
    if (taken < 0) return result;

    const bool ended_request = entry.queue.mark_sent(static_cast<std::size_t>(taken));
    if (is_last) entry.state = sending::finished;
    // A finishing stream whose last bytes just went out keeps its turn, because its end still
    // needs a write of its own.
    if (!entry.queue.has_unsent() && entry.state != sending::finishing) {
        entry.has_turn = false;
        ready_.pop_front();
    } else if (ended_request || round_robin_) {
        // Without round_robin_ a stream stays in front until its request is sent. Two streams with
        // one request of three packets each go out as AAABBB, with it as ABABAB.
        ready_.splice(ready_.end(), ready_, ready_.begin());
    }
    return result;
}

ngtcp2_tstamp stream_table::expiry() const {
    return deadlines_.empty() ? std::numeric_limits<ngtcp2_tstamp>::max() : deadlines_.front().time;
}

bool stream_table::handle_expiry(ngtcp2_tstamp now) {
    while (expiry() <= now) {
        const std::int64_t id = deadlines_.front().id;
        deadlines_.pop_front();
        stream* const entry = find(id);
        if (!entry) continue;
        // A stream closed at 5 s is reset at 6 s and looked at again at 7 s. If it still holds
        // unacknowledged sends then, the result is false. One that was reset earlier is judged at
        // its first deadline.
        if (entry->state != sending::reset) {
            add_deadline(id, now);
            reset(*entry);
        } else if (!entry->queue.empty()) {
            return false;
        }
    }
    return true;
}

stream_table::stream* stream_table::find(std::int64_t id) {
    const auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : &found->second;
}

void stream_table::schedule(stream& entry) {
    if (entry.has_turn) return;
    ready_.push_back(entry.observer->id);
    entry.has_turn = true;
}

void stream_table::finish(stream& entry) {
    if (entry.state != sending::open) return;
    entry.state = sending::finishing;
    // Even a stream with nothing queued needs a turn, to send its end.
    schedule(entry);
    report_if_drained(entry);
}

void stream_table::reset(stream& entry) {
    entry.state = sending::reset;
    report_end(*entry.observer);
    report_release(*entry.observer);
    // The queue is left alone: its sends complete when they are acknowledged, or fail when on_gone
    // clears it.
    ngtcp2_conn_shutdown_stream(connection_, entry.observer->id, 0);
}

void stream_table::report_if_drained(stream& entry) {
    // The queue is empty only when its requests are acknowledged, not merely sent.
    if (entry.state != sending::open && entry.queue.empty()) report_end(*entry.observer);
}

// The same delay for each deadline keeps the list sorted as long as `now` never goes back, so
// expiry needs only the front.
void stream_table::add_deadline(std::int64_t id, ngtcp2_tstamp now) { deadlines_.push_back({now + closing_time, id}); }

}  // namespace wov_quic::details
