/*
 * Runs one QUIC connection between the user's threads and its worker. Commands are posted to the
 * worker, where they, arriving datagrams and timer expiries drive the engine; schedule() then puts
 * the connection in line at its endpoint, and write() fills the batches. dial() and accept() both
 * lead to start(), and end() takes apart what start() built. What other threads ask for, such as
 * the properties, statistics and liveness, is read under mutex_.
 */
#include "wire/quic/io/connection.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/clock.h"
#include "core/log/logger.h"
#include "wire/quic/io/stream.h"

namespace wov_quic::details {
namespace {

/// Every way in which a connection ends, but by this side's own close, ends its streams; the line says why.
void log_end(const closed_reason_type& reason, const address_type& peer) {
    using initiator = closed_reason_type::initiator_type;
    const auto write = [&](config::log_level level, const char* why) {
        config::logger::get("quic")->write(
            level, "QUIC connection with %s ended, and its streams: %s (QUIC error %llu)", peer.to_string().c_str(),
            why, static_cast<unsigned long long>(reason.error_code));
    };
    if (reason.initiator == initiator::peer) return write(config::log_level::info, "the peer closed it");
    if (reason.initiator == initiator::local) return;
    switch (reason.status) {
        case ETIMEDOUT: return write(config::log_level::warning, "the peer fell silent");
        case ECONNRESET: return write(config::log_level::warning, "the peer no longer knows it (stateless reset)");
        case ECONNREFUSED: return;  // refused by this side
        case ENOMEM: return write(config::log_level::warning, "its address holds all the memory that its share allows");
        case EPROTO: return write(config::log_level::warning, "a protocol error");
        default: return write(config::log_level::warning, std::strerror(reason.status));
    }
}

}  // namespace

ngtcp2_tstamp timestamp_now() { return static_cast<ngtcp2_tstamp>(lib::now_ns().count()); }

connection_type::connection_type(std::shared_ptr<worker> thread, alpn_list protocols,
                                 connection_properties_type properties)
    : worker_(std::move(thread)),
      protocols_(std::move(protocols)),
      properties_(std::move(properties)),
      timer_(worker_->context()) {}

bool connection_type::open(connection_callbacks callbacks) {
    // On a live connection this only replaces the callbacks; otherwise they are stored only if
    // dialling succeeds.
    return callbacks_.set_if(std::move(callbacks),
                             [this] { return is_live() || lib::guarded([this] { return dial(); }); });
}

bool connection_type::dial() {
    const connection_properties_type wanted = properties();
    if (wanted.remote.port() == 0) return false;
    const auto socket = std::make_shared<endpoint>(worker_, udp_socket::dial(wanted.local, wanted.remote));

    const std::scoped_lock lock(mutex_);
    has_ended_ = false;
    properties_.local.set_port(socket->local().port());
    // mutex_ stays locked until live_ has its value. start() first reads properties() under the
    // same lock, so it can't fail and clear live_ before it is set here.
    live_ = worker_->post([self = shared_from_this(), socket] {
        socket->start();
        self->start(socket, nullptr);
    });
    return live_;
}

void connection_type::accept(std::shared_ptr<endpoint> socket, const ngtcp2_pkt_hd& first_packet, taker take) {
    live_ = true;  // No other thread knows it yet.
    start(std::move(socket), &first_packet);
    // Offered before the handshake, so that a refusal costs the client one round trip and us no handshake.
    if (take) take(shared_from_this());
    // use() is false when the taker stored no callbacks; receive() then refuses the client.
    is_refused_ = !callbacks_.use([](const connection_callbacks&) {});
}

void connection_type::start(std::shared_ptr<endpoint> socket, const ngtcp2_pkt_hd* first_packet) {
    endpoint_ = std::move(socket);
    try {
        const connection_properties_type own = properties();
        const path route{first_packet ? own.local : endpoint_->local(), own.remote};
        endpoint_->add(shared_from_this());
        // A client goes on using the id that it made up until it has heard ours.
        if (first_packet) on_id_issued({first_packet->dcid.data, first_packet->dcid.datalen});
        engine::observer& events = *this;
        // Kept in a member, as the engine is given only a reference to it.
        peer_share_ = share_of(route);
        engine_ = std::make_unique<engine>(protocols_, own.encrypt, route, first_packet, events, *peer_share_,
                                           timestamp_now());
        engine_->streams().set_round_robin(own.round_robin);
        schedule();
    } catch (...) {
        // Removes the routes and ids already registered and releases waiting threads before the
        // error goes on. It also works when engine_ was never made.
        end();
        throw;
    }
}

void connection_type::wait_until_released() {
    std::unique_lock lock(mutex_);
    // Not to be called from this connection's on_closed: live_ falls only after that callback has
    // returned, so the wait would never end.
    released_.wait(lock, [this] { return !live_; });
}

void connection_type::update(const connection_properties_type& wanted) {
    {
        const std::scoped_lock lock(mutex_);
        properties_.send_buffering = wanted.send_buffering;
        properties_.round_robin = wanted.round_robin;
    }
    // Buffering is looked up by buffers_sends(), but the round robin setting lives in the engine,
    // which only the worker may touch.
    post([enabled = wanted.round_robin](engine& protocol) { protocol.streams().set_round_robin(enabled); });
}

connection_properties_type connection_type::properties() const {
    const std::scoped_lock lock(mutex_);
    return properties_;
}

std::optional<connection_statistics_type> connection_type::statistics() const {
    const std::scoped_lock lock(mutex_);
    // A copy from the latest write(), not a live reading; nothing once the connection has ended.
    return live_ ? std::optional(statistics_) : std::nullopt;
}

bool connection_type::buffers_sends() const {
    const std::scoped_lock lock(mutex_);
    return properties_.send_buffering;
}

bool connection_type::is_live() const {
    const std::scoped_lock lock(mutex_);
    return live_;
}

bool connection_type::post(std::function<void(engine&)> command) {
    // True means only that the command was queued: the connection may end before its turn, and
    // then the command is dropped. Capturing `self` keeps the connection alive until then.
    return is_live() && worker_->post([self = shared_from_this(), run = std::move(command)] {
        if (!self->engine_) return;
        self->schedule();
        if (!self->engine_->closed_reason()) run(*self->engine_);
        // A command may close the connection, which then ends here without waiting for a write().
        if (self->engine_->closed_reason()) self->end();
    });
}

bool connection_type::post_open(std::shared_ptr<stream_observer> stream) {
    return is_live() && worker_->post([self = shared_from_this(), stream = std::move(stream)] {
        // The engine will never hear of this stream, so its observer is told of the end here.
        if (!self->engine_ || self->engine_->closed_reason()) return stream->on_ended();
        self->schedule();
        self->engine_->streams().open(stream);
    });
}

void connection_type::receive(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now) {
    engine_->receive(datagram, route, now);
    if (is_refused_) engine_->refuse();
    // Remembered because end() reports the figure to the endpoint after the engine is gone.
    memory_held_ = engine_->memory_held();
    // Even if the datagram closed the connection, it isn't ended here: the write() that this
    // brings about finds it closed and calls end().
    schedule();
}

void connection_type::receive_stray(byte_view datagram) {
    engine_->receive_stray(datagram);
    schedule();
}

void connection_type::abandon(int status) {
    engine_->abandon(status);
    end();
}

void connection_type::schedule() {
    if (is_scheduled_) return;
    endpoint_->schedule(shared_from_this());
    // Set only after the endpoint took the connection, so that a throw there doesn't block later
    // attempts.
    is_scheduled_ = true;
}

bool connection_type::write(send_batch& batch) {
    // The flag is also the return value, so schedule() and the caller agree on whether the
    // connection is still in line.
    is_scheduled_ = !engine_->closed_reason() && batch.fill(*engine_, timestamp_now());
    if (engine_->closed_reason()) {
        end();
        return false;
    }
    arm_timer();
    const std::scoped_lock lock(mutex_);
    statistics_ = engine_->statistics();
    return is_scheduled_;
}

void connection_type::arm_timer() {
    // Nearly every packet moves the expiry further away. Waking too early once costs less than following it.
    const ngtcp2_tstamp due = engine_->expiry();
    // With the timer set for 100 and the expiry moved to 130, the wait stays; on_timer() runs at
    // 100 and a new wait for 130 follows. An expiry of 80 replaces the wait at once. The maximum
    // value, meaning no expiry, sets no timer.
    if (due >= timer_due_.value_or(std::numeric_limits<ngtcp2_tstamp>::max())) return;
    timer_due_ = due;
    timer_.expires_after(std::chrono::nanoseconds(due) - lib::now_ns());
    timer_.async_wait([self = shared_from_this()](std::error_code error) {
        // A wait that completed just before cancel() still arrives without an error, so engine_ is
        // checked too.
        if (!error && self->engine_) self->on_timer();
    });
}

void connection_type::on_timer() {
    // Cleared first, or arm_timer() would compare the next expiry with a wait that is already
    // over.
    timer_due_.reset();
    engine_->handle_expiry(timestamp_now());
    if (engine_->closed_reason()) return end();
    // A full socket must not stop the clocks.
    if (is_scheduled_) arm_timer();
    schedule();
}

void connection_type::end() {
    // Holds the connection while the endpoint and others let go of it.
    const auto self = shared_from_this();
    has_ended_ = true;
    // Reported as it stands only when there was no engine; otherwise the engine's own reason
    // replaces it.
    closed_reason_type reason{ENOMEM, 0, closed_reason_type::initiator_type::transport};
    if (engine_) {
        engine_->shutdown();
        std::array<std::uint8_t, engine::longest_datagram> farewell;
        const std::size_t size = engine_->write(farewell, timestamp_now());
        // Sent directly, since the connection is about to leave the endpoint and no write() will
        // follow.
        endpoint_->send_now({farewell.data(), size}, engine_->route());
        reason = *engine_->closed_reason();
        log_end(reason, properties().remote);
        engine_.reset();
    }
    timer_.cancel();
    timer_due_.reset();
    is_scheduled_ = false;
    for (const bytes& id : std::exchange(ids_, {})) endpoint_->remove_route(id);
    endpoint_->on_ended(std::exchange(memory_held_, 0));
    std::exchange(endpoint_, nullptr)->remove(self);

    callbacks_.finish([&](const connection_callbacks* user) {
        if (user && user->on_closed) lib::guarded([&] { user->on_closed(reason); });
        const std::scoped_lock lock(mutex_);
        // Cleared after on_closed, so wait_until_released() also waits for the last callback. All
        // this happens under the callbacks' lock, so an open() on another thread waits and then
        // dials anew.
        live_ = false;
        released_.notify_all();
    });
}

void connection_type::on_connected(const std::string& protocol) {
    endpoint_->on_established(*this);
    {
        const std::scoped_lock lock(mutex_);
        properties_.alpn = protocol;
    }
    // The protocol is stored before the call, so the callback finds it in properties(). If no
    // callbacks are left, the connection is refused.
    const bool is_wanted = callbacks_.use([](const connection_callbacks& user) {
        if (user.on_connected) user.on_connected();
    });
    if (!is_wanted) engine_->refuse();
}

std::shared_ptr<stream_observer> connection_type::on_stream() {
    const auto stream = std::make_shared<stream_type>(shared_from_this(), stream_type::origin::peer);
    wov_quic::stream_type handle(stream);
    callbacks_.use([&](const connection_callbacks& user) {
        if (user.on_stream) user.on_stream(handle);
    });
    // The engine gets the stream even when no callback took the handle.
    return stream;
}

void connection_type::on_id_issued(byte_view id) {
    // Every id routed to this connection is noted, so that end() can remove the routes still in
    // place.
    ids_.emplace(id.begin(), id.end());
    endpoint_->add_route(id, *this);
}

void connection_type::on_id_retired(byte_view id) {
    ids_.erase(bytes(id.begin(), id.end()));
    endpoint_->remove_route(id);
}

void connection_type::on_route_changed(const path& route) {
    const std::scoped_lock lock(mutex_);
    properties_.local = route.local;
    properties_.remote = route.remote;
}

}  // namespace wov_quic::details
