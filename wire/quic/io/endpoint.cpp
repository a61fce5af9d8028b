#include "wire/quic/io/endpoint.h"

#include <algorithm>
#include <cerrno>

#include "core/api_guard.h"
#include "core/log/logger.h"
#include "core/memory/give_back.h"
#include "wire/quic/io/connection.h"

namespace wov_quic::details {
namespace {

/// Beyond this the oldest is dropped. A real handshake takes one round trip, so it is rarely the oldest.
constexpr std::size_t most_half_open = 256;

/// Beyond this the newest is refused. A receiving process hears from one connection per sending process and kind of
/// connection, so tens are many.
constexpr std::size_t most_connections = 512;

/// Beyond this many of one remote address the newest is refused, so that one machine leaves the rest to others: a
/// sending machine runs a process for each of its sources, a few to tens, each with a connection per kind of stream.
/// Connections from this machine itself count only in `most_connections`.
constexpr std::size_t most_connections_per_address = 32;

/// The C allocator keeps what ended connections freed, scattered over the worker's arena, unless it is told to trim: a
/// crowd of peers that left would leave the process tens of MiB larger. Connections end in bursts, which this lets one
/// trim serve.
constexpr auto trim_delay = std::chrono::milliseconds(100);

/// Then the acknowledgements that have come meanwhile are read.
constexpr int turns_per_flush = 4;

/// A listening socket that takes turns hands on this many datagrams before it reads again and lets the connections
/// send, as many as a round of reading brings when it keeps up.
constexpr std::size_t datagrams_per_turn = receive_buffers::slot_count;

/// A socket that keeps falling behind says so once in this long, with the count of what it dropped.
constexpr ngtcp2_duration drop_line_interval = 10 * NGTCP2_SECONDS;

}  // namespace

endpoint::endpoint(std::shared_ptr<worker> thread, udp_socket socket, acceptor accept)
    : worker_(std::move(thread)),
      socket_(std::move(socket)),
      readiness_(worker_->context(), socket_.number()),
      accept_(std::move(accept)),
      turns_(accept_ ? std::make_unique<address_turns>() : nullptr),
      admission_(most_connections, most_connections_per_address),
      trim_timer_(worker_->context()) {}

endpoint::~endpoint() { readiness_.release(); }

void endpoint::close() {
    accept_ = nullptr;
    while (!connections_.empty()) connection_ptr(*connections_.begin())->end();
    waiting_.clear();
    trim_timer_.cancel();
    readiness_.release();
    socket_.close();
}

void endpoint::add(connection_ptr connection) {
    half_open_.push_back(connection.get());
    connections_.insert(std::move(connection));
}

void endpoint::remove(const connection_ptr& connection) {
    half_open_.remove(connection.get());
    std::erase(waiting_, connection);
    address_slots_.erase(connection.get());
    if (const auto peer = peers_.extract(connection.get())) turns_->remove_peer(peer.mapped());
    connections_.erase(connection);
    if (!accept_ && connections_.empty()) close();
}

void endpoint::on_ended(std::size_t held) {
    if (held == 0 || trim_is_due_) return;
    trim_is_due_ = true;
    // The streams of a connection are freed by the jobs that ending it queued, which run before the timer's.
    trim_timer_.expires_after(trim_delay);
    trim_timer_.async_wait([self = shared_from_this()](std::error_code) {
        self->trim_is_due_ = false;
        memory::give_back_freed_memory();
    });
}

void endpoint::schedule(connection_ptr connection) {
    waiting_.push_back(std::move(connection));
    flush_later();
}

void endpoint::send_now(byte_view datagram, const path& route) {
    datagram_run run{datagram, datagram.size(), route};
    socket_.send(run);
}

void endpoint::await_datagrams() {
    readiness_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](std::error_code error) {
        if (!error) self->read_datagrams();
    });
}

void endpoint::read_datagrams() {
    if (!readiness_.is_open()) return;
    const bool has_more = lib::guarded(false, [&] { return on_readable(); });
    if (!readiness_.is_open()) return;
    if (!has_more) return await_datagrams();
    // The connections' sends and timers take their turns between those of the datagrams.
    worker_->post([self = shared_from_this()] { self->read_datagrams(); });
}

bool endpoint::on_readable() {
    const ngtcp2_tstamp now = timestamp_now();
    const auto deliver = [&](std::span<std::uint8_t> datagram, const path& route) { dispatch(datagram, route, now); };
    if (turns_) turns_->shrink_when_idle();
    if (!turns_ || !turns_->takes_turns()) {
        socket_.receive(worker_->buffers(), deliver);
        check_refusal();
        return false;
    }
    const bool has_more = turns_->serve(socket_, datagrams_per_turn, deliver);
    check_refusal();
    if (turns_->dropped() != dropped_told_ && now >= next_drop_line_) {
        config::logger::get("quic")->write(
            config::log_level::warning,
            "QUIC port %u fell behind, and dropped %llu datagrams of the peer that had the most waiting",
            local().port(), static_cast<unsigned long long>(turns_->dropped() - dropped_told_));
        dropped_told_ = turns_->dropped();
        next_drop_line_ = now + drop_line_interval;
    }
    return has_more;
}

void endpoint::dispatch(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now) {
    const bool is_listening = accept_ != nullptr;
    connection_type* const only = is_listening || connections_.empty() ? nullptr : connections_.begin()->get();
    const datagram_destination<connection_type> destination = router_.route(datagram, is_listening, only);
    switch (destination.fate) {
        case datagram_fate::dropped: return;
        case datagram_fate::offer_versions: return offer_versions(destination.header, route);
        case datagram_fate::to_connection: return destination.connection->receive(datagram, route, now);
        case datagram_fate::to_only_connection: return destination.connection->receive_stray(datagram);
        case datagram_fate::answer_stray: return answer_stray(datagram, destination.id, route);
        case datagram_fate::first_packet:
            if (connection_type* const accepted = accept(datagram, route)) accepted->receive(datagram, route, now);
            return;
    }
}

connection_type* endpoint::accept(byte_view datagram, const path& route) {
    const std::optional<ngtcp2_pkt_hd> header = read_first_packet(datagram);
    if (!accept_ || !header) return nullptr;
    if (half_open_.size() >= most_half_open) half_open_.front()->end();
    connection_admission::verdict admitted = admission_.admit(route, connections_.size());
    if (admitted.has_become_full)
        config::logger::get("quic")->write(config::log_level::warning,
                                           "QUIC port %u refuses new connections while it serves %zu", local().port(),
                                           connections_.size());
    if (admitted.refused_of_one_address)
        config::logger::get("quic")->write(
            config::log_level::warning,
            "QUIC port %u refused %zu connections beyond the %zu of one address, the newest of %s", local().port(),
            admitted.refused_of_one_address, most_connections_per_address, route.remote.host_string().c_str());
    const connection_ptr accepted = accept_(*this, *header, route, admitted.is_welcome);
    if (accepted && admitted.is_welcome) address_slots_.insert_or_assign(accepted.get(), std::move(admitted.slot));
    if (accepted && peers_.emplace(accepted.get(), route.remote).second) turns_->add_peer(route.remote);
    return accepted.get();
}

void endpoint::offer_versions(const ngtcp2_version_cid& header, const path& route) {
    // Only a datagram of a client's first size gets here, and the answer is shorter.
    std::array<std::uint8_t, 1 + 4 + 2 * (1 + 255) + 4> answer;
    std::uint8_t random_bits;
    draw_random({&random_bits, 1});
    const std::uint32_t supported = NGTCP2_PROTO_VER_V1;
    const ngtcp2_ssize size =
        ngtcp2_pkt_write_version_negotiation(answer.data(), answer.size(), random_bits, header.scid, header.scidlen,
                                             header.dcid, header.dcidlen, &supported, 1);
    if (size > 0) send_now({answer.data(), static_cast<std::size_t>(size)}, route);
}

void endpoint::answer_stray(byte_view datagram, byte_view id, const path& route) {
    // Tells a sender at once that the process it knew at this port is gone. Being shorter than its cause, the answer
    // can neither amplify nor go back and forth.
    std::array<std::uint8_t, 26> answer;
    if (datagram.size() <= answer.size()) return;
    std::array<std::uint8_t, answer.size() - NGTCP2_STATELESS_RESET_TOKENLEN> noise;
    draw_random(noise);
    ngtcp2_pkt_write_stateless_reset(answer.data(), answer.size(), reset_token(id).data(), noise.data(), noise.size());
    send_now(answer, route);
}

void endpoint::flush() {
    flush_is_due_ = false;
    for (int turn = 0; readiness_.is_open(); ++turn) {
        if (!batch_.send(socket_)) return flush_when_writable();
        if (waiting_.empty()) return check_refusal();
        if (turn == turns_per_flush) return flush_later();

        const connection_ptr next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next->write(batch_)) waiting_.push_back(next);
    }
}

void endpoint::flush_later() {
    if (flush_is_due_) return;
    flush_is_due_ = worker_->post([self = shared_from_this()] { self->flush(); });
}

void endpoint::flush_when_writable() {
    readiness_.async_wait(asio::posix::descriptor_base::wait_write,
                          [self = shared_from_this()](std::error_code) { self->flush(); });
    flush_is_due_ = true;
}

void endpoint::check_refusal() {
    if (socket_.was_refused() && !half_open_.empty()) half_open_.front()->abandon(ECONNREFUSED);
}

}  // namespace wov_quic::details
