#include "wire/quic/protocol/engine.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <utility>

#include "wire/quic/protocol/callback_result.h"

namespace wov_quic::details {
namespace {

using namespace std::chrono_literals;
using initiator = closed_reason_type::initiator_type;

constexpr auto handshake_timeout = 10s;
constexpr auto acknowledgement_timeout = 16s;
/// Unless the peer's idle timeout is shorter than twice this; it is this side's that it keeps within.
constexpr auto keep_alive_interval = 20s;
constexpr auto idle_timeout = 30s;

/// Streams that the peer may have open at once; each that ends lets it open another. A connection carries a stream of
/// each kind for each receiver of the sending process, so hundreds are many.
constexpr std::uint64_t most_peer_streams = 1024;

/// What a stream takes outside ngtcp2: its entry in the table, its observer and its callbacks.
constexpr std::size_t memory_per_stream = 2048;

/// The peer adds the promised delay to its wait before it repeats the lost end of a frame; the usual 25 ms are more
/// than a frame lasts. Acknowledging at once is cheap, because one acknowledgement answers a whole batch of datagrams.
constexpr auto acknowledgement_delay = 1ms;
constexpr auto assumed_round_trip = 50ms;

constexpr ngtcp2_duration ticks(std::chrono::nanoseconds duration) {
    return static_cast<ngtcp2_duration>(duration.count());
}

ngtcp2_path view_of(const path& route) {
    const auto view = [](const address_type& at) { return ngtcp2_addr{const_cast<sockaddr*>(at.data()), at.size()}; };
    return {view(route.local), view(route.remote), nullptr};
}

ngtcp2_cid random_id() {
    ngtcp2_cid id{connection_id_size, {}};
    draw_random({id.data, id.datalen});
    return id;
}

ngtcp2_settings make_settings(ngtcp2_tstamp now) {
    ngtcp2_settings made;
    ngtcp2_settings_default(&made);
    made.initial_ts = now;
    made.initial_rtt = ticks(assumed_round_trip);
    made.handshake_timeout = ticks(handshake_timeout);
    made.max_tx_udp_payload_size = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
    made.ack_thresh = 1;
    return made;
}

ngtcp2_transport_params make_parameters() {
    ngtcp2_transport_params made;
    ngtcp2_transport_params_default(&made);
    // The connection's window bounds what its streams hold together, so one stream may take it all.
    made.initial_max_data = receive_window::initial_bytes;
    made.initial_max_stream_data_bidi_local = receive_window::most_bytes;
    made.initial_max_stream_data_bidi_remote = receive_window::most_bytes;
    made.initial_max_streams_bidi = most_peer_streams;
    made.disable_active_migration = true;
    made.max_idle_timeout = ticks(idle_timeout);
    made.max_ack_delay = ticks(acknowledgement_delay);
    return made;
}

ngtcp2_conn_stat state_of(ngtcp2_conn* connection) {
    ngtcp2_conn_stat state;
    ngtcp2_conn_get_conn_stat(connection, &state);
    return state;
}

engine& self(void* user) { return *static_cast<engine*>(user); }

}  // namespace

engine::engine(const alpn_list& protocols, bool encrypt, const path& route, const ngtcp2_pkt_hd* first_packet,
               observer& events, memory::budget_share& peer_share, ngtcp2_tstamp now)
    : observer_(events),
      is_server_(first_packet != nullptr),
      route_(route),
      written_route_(route),
      now_(now),
      round_trip_(ticks(assumed_round_trip)),
      last_heard_(now),
      window_(peer_share),
      protection_(first_packet ? side::server : side::client, protocols, route.remote.host_string(), !encrypt) {
    const ngtcp2_callbacks handlers = callbacks();
    const ngtcp2_settings options = make_settings(now);
    const ngtcp2_path ends = view_of(route);
    ngtcp2_transport_params parameters = make_parameters();
    ngtcp2_cid own_id;
    issue_id(own_id, parameters.stateless_reset_token);

    const ngtcp2_cid peer_id = first_packet ? first_packet->scid : random_id();
    if (first_packet) {
        parameters.original_dcid = first_packet->dcid;
        parameters.stateless_reset_token_present = true;
    }
    ngtcp2_conn* made = nullptr;
    const auto create = first_packet ? ngtcp2_conn_server_new_versioned : ngtcp2_conn_client_new_versioned;
    if (create(&made, &peer_id, &own_id, &ends, NGTCP2_PROTO_VER_V1, NGTCP2_CALLBACKS_VERSION, &handlers,
               NGTCP2_SETTINGS_VERSION, &options, NGTCP2_TRANSPORT_PARAMS_VERSION, &parameters, memory_.functions(),
               this) != 0)
        throw std::bad_alloc();
    connection_.reset(made);
    ngtcp2_path_storage_zero(&written_on_);
    protection_.attach(made);
    streams_.attach(made);
}

ngtcp2_callbacks engine::callbacks() {
    ngtcp2_callbacks made{};
    protection::add_callbacks(made);
    made.rand = [](std::uint8_t* out, std::size_t size, const ngtcp2_rand_ctx*) {
        lib::guarded([&] { draw_random({out, size}); });
    };
    made.get_path_challenge_data = [](ngtcp2_conn*, std::uint8_t* out, void*) {
        return callback_result([&] { draw_random({out, NGTCP2_PATH_CHALLENGE_DATALEN}); });
    };
    made.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* token, std::size_t, void* user) {
        return callback_result([&] { self(user).issue_id(*id, token); });
    };
    made.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* id, void* user) {
        return callback_result([&] { self(user).observer_.on_id_retired({id->data, id->datalen}); });
    };
    made.handshake_completed = [](ngtcp2_conn*, void* user) {
        return callback_result([&] { self(user).on_handshake_completed(); });
    };
    made.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) {
        return callback_result([&] { self(user).streams_.on_opened(id, self(user).observer_.on_stream()); });
    };
    made.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                               const std::uint8_t* data, std::size_t size, void* user, void*) {
        return callback_result([&] {
            engine& own = self(user);
            own.streams_.on_data(id, {data, size});
            own.extend_window(own.window_.on_taken(size, own.now_, own.round_trip_));
            if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) own.streams_.on_peer_ended(id);
        });
    };
    made.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
        return callback_result([&] { self(user).streams_.on_peer_ended(id); });
    };
    made.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t size,
                                       void* user, void*) {
        return callback_result([&] { self(user).streams_.on_acknowledged(id, offset, size); });
    };
    made.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
        return callback_result([&] { self(user).streams_.on_gone(id); });
    };
    return made;
}

void engine::on_handshake_completed() {
    if (!window_.open(now_, memory_held())) return close_for_memory();
    keep_alive_within_idle_timeout();
    observer_.on_connected(protection_.protocol());
}

void engine::extend_window(std::uint64_t bytes) {
    if (bytes > 0) ngtcp2_conn_extend_max_offset(connection_.get(), bytes);
}

void engine::keep_alive_within_idle_timeout() {
    // The connection ends when either side's idle timeout passes in silence (a paused playout, a still picture), so
    // something must go out well before the shorter one.
    ngtcp2_duration effective = ticks(idle_timeout);
    const ngtcp2_transport_params* const peer = ngtcp2_conn_get_remote_transport_params(connection_.get());
    if (peer && peer->max_idle_timeout != 0) effective = std::min(effective, peer->max_idle_timeout);
    ngtcp2_conn_set_keep_alive_timeout(connection_.get(), std::min(ticks(keep_alive_interval), effective / 2));
    idle_timeout_ = effective;
}

void engine::watch_silence(ngtcp2_tstamp now) {
    // ngtcp2 restarts its idle timer when it sends the keep-alive, as it should; a peer that has vanished would then be
    // noticed only half an idle timeout late. A peer that is there answers the keep-alive, so one that has been silent
    // for the whole idle timeout is gone, as it would itself have ended the connection by then.
    if (idle_timeout_ && now >= last_heard_ + *idle_timeout_) abandon(ETIMEDOUT);
}

void engine::issue_id(ngtcp2_cid& id, std::uint8_t* token) {
    id = random_id();
    std::ranges::copy(reset_token({id.data, id.datalen}), token);
    observer_.on_id_issued({id.data, id.datalen});
}

void engine::receive(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now) {
    if (closed_reason_ || datagram.empty() || (route != route_ && !is_server_)) return;
    now_ = now;

    // The bytes that make room for a missing tag may be the start of the next datagram.
    const std::span room(datagram.data() + datagram.size(), protection_.lacks_tag(datagram) ? tag_size : 0);
    std::array<std::uint8_t, tag_size> borrowed{};
    std::ranges::swap_ranges(room, borrowed);
    const ngtcp2_path ends = view_of(route);
    const int result =
        ngtcp2_conn_read_pkt(connection_.get(), &ends, nullptr, datagram.data(), datagram.size() + room.size(), now);
    std::ranges::swap_ranges(room, borrowed);

    if (result != 0) return fail(result);
    // A datagram can make the stack hold far more than it carries, and only once it has been read does that show.
    if (!closed_reason_ && !window_.cover(memory_held())) return abandon(ENOMEM);
    last_heard_ = now;
    streams_.unblock();
    watch_acknowledgements(now);
    follow_route();
}

void engine::follow_route() {
    // ngtcp2 moves its path only once the client has answered a challenge there.
    const ngtcp2_path* const current = ngtcp2_conn_get_path(connection_.get());
    const path now_on{address_type(current->local.addr), address_type(current->remote.addr)};
    if (now_on == route_) return;
    route_ = now_on;
    observer_.on_route_changed(route_);
}

void engine::receive_stray(byte_view datagram) {
    if (closed_reason_ || datagram.size() <= NGTCP2_STATELESS_RESET_TOKENLEN) return;
    std::vector<ngtcp2_cid_token> in_use(ngtcp2_conn_get_num_active_dcid(connection_.get()));
    if (in_use.empty()) return;
    in_use.resize(ngtcp2_conn_get_active_dcid(connection_.get(), in_use.data()));
    for (const ngtcp2_cid_token& id : in_use)
        if (id.token_present && std::ranges::equal(id.token, datagram.last(sizeof id.token))) abandon(ECONNRESET);
}

std::size_t engine::write(std::span<std::uint8_t, longest_datagram> out, ngtcp2_tstamp now) {
    const std::span room = out.first(out.size() - protection::greatest_growth);
    // ngtcp2 paces only when it is told the times of sending. It never is: pacing would delay the end of every frame.
    const ngtcp2_ssize result = closed_reason_ ? 0 : streams_.write(room, &written_on_.path, now);
    if (result < 0) fail(static_cast<int>(result));
    const std::size_t size = closed_reason_ ? write_farewell(room, now) : static_cast<std::size_t>(result);
    if (size == 0) return 0;
    written_route_ = {address_type(written_on_.path.local.addr), address_type(written_on_.path.remote.addr)};
    // The clock for what this datagram puts in flight starts now, unless some was in flight already. The flight is
    // read at the next event, not for every datagram; that stops a clock started for an acknowledgement alone.
    if (!acknowledgement_deadline_ || bytes_in_flight_ == 0)
        acknowledgement_deadline_ = now + ticks(acknowledgement_timeout);
    return protection_.prepare(out, size);
}

std::size_t engine::write_farewell(std::span<std::uint8_t> out, ngtcp2_tstamp now) {
    const std::optional<ngtcp2_connection_close_error> farewell = std::exchange(farewell_, std::nullopt);
    if (!farewell) return 0;
    const ngtcp2_ssize size = ngtcp2_conn_write_connection_close(connection_.get(), &written_on_.path, nullptr,
                                                                 out.data(), out.size(), &*farewell, now);
    return static_cast<std::size_t>(std::max<ngtcp2_ssize>(size, 0));
}

ngtcp2_tstamp engine::expiry() const {
    constexpr ngtcp2_tstamp never = std::numeric_limits<ngtcp2_tstamp>::max();
    return std::min({ngtcp2_conn_get_expiry(connection_.get()), streams_.expiry(), window_.retry_time(),
                     acknowledgement_deadline_.value_or(never), idle_timeout_ ? last_heard_ + *idle_timeout_ : never});
}

void engine::handle_expiry(ngtcp2_tstamp now) {
    if (closed_reason_) return;
    now_ = now;
    if (const int result = ngtcp2_conn_handle_expiry(connection_.get(), now); result != 0) return fail(result);
    extend_window(window_.retry(now));
    if (!streams_.handle_expiry(now)) return shutdown();
    watch_acknowledgements(now);
    watch_silence(now);
}

void engine::watch_acknowledgements(ngtcp2_tstamp now) {
    // Packets leave the flight only when an acknowledgement comes, for them or for later ones. Counting in bytes
    // includes what ngtcp2 sends by itself, such as the keep-alive.
    const ngtcp2_conn_stat state = state_of(connection_.get());
    round_trip_ = state.smoothed_rtt;
    const std::uint64_t in_flight = state.bytes_in_flight;
    const bool acknowledged = in_flight < std::exchange(bytes_in_flight_, in_flight);
    if (in_flight == 0)
        acknowledgement_deadline_.reset();
    else if (!acknowledgement_deadline_ || acknowledged)
        acknowledgement_deadline_ = now + ticks(acknowledgement_timeout);
    else if (now >= *acknowledgement_deadline_)
        abandon(ETIMEDOUT);
}

void engine::shutdown() {
    ngtcp2_connection_close_error farewell;
    ngtcp2_connection_close_error_set_application_error(&farewell, 0, nullptr, 0);
    close_with(farewell, {});
}

void engine::refuse() {
    ngtcp2_connection_close_error farewell;
    ngtcp2_connection_close_error_set_transport_error(&farewell, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    close_with(farewell, {ECONNREFUSED, farewell.error_code, initiator::transport});
}

void engine::close_for_memory() {
    ngtcp2_connection_close_error farewell;
    ngtcp2_connection_close_error_set_transport_error(&farewell, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    close_with(farewell, {ENOMEM, farewell.error_code, initiator::transport});
}

void engine::abandon(int status) {
    if (!closed_reason_) closed_reason_ = {status, 0, initiator::transport};
}

void engine::fail(int error) {
    ngtcp2_connection_close_error farewell;
    switch (error) {
        case NGTCP2_ERR_IDLE_CLOSE:
        case NGTCP2_ERR_HANDSHAKE_TIMEOUT: return abandon(ETIMEDOUT);
        case NGTCP2_ERR_DROP_CONN:
        case NGTCP2_ERR_RETRY:
        case NGTCP2_ERR_RECV_VERSION_NEGOTIATION: return abandon(EPROTO);
        case NGTCP2_ERR_DRAINING:
            ngtcp2_conn_get_connection_close_error(connection_.get(), &farewell);
            closed_reason_ = {0, farewell.error_code, initiator::peer};
            return;
        case NGTCP2_ERR_CRYPTO:
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &farewell, ngtcp2_conn_get_tls_alert(connection_.get()), nullptr, 0);
            break;
        default: ngtcp2_connection_close_error_set_transport_error_liberr(&farewell, error, nullptr, 0);
    }
    close_with(farewell, {EPROTO, farewell.error_code, initiator::transport});
}

void engine::close_with(const ngtcp2_connection_close_error& farewell, closed_reason_type reason) {
    if (closed_reason_) return;
    closed_reason_ = reason;
    farewell_ = farewell;
}

std::size_t engine::memory_held() const { return memory_.held() + streams_.size() * memory_per_stream; }

connection_statistics_type engine::statistics() const {
    const ngtcp2_conn_stat state = state_of(connection_.get());
    const auto in_microseconds = [](ngtcp2_duration time) {
        return std::chrono::microseconds(time / NGTCP2_MICROSECONDS);
    };
    return {in_microseconds(state.smoothed_rtt), in_microseconds(std::min(state.min_rtt, state.smoothed_rtt)),
            state.cwnd};
}

}  // namespace wov_quic::details
