#include "wire/quic/io/stream.h"

#include "wire/quic/io/connection.h"

namespace wov_quic::details {

stream_type::stream_type(std::shared_ptr<connection_type> connection, origin started_by)
    : connection_(std::move(connection)), origin_(started_by) {}

bool stream_type::open(stream_callbacks callbacks) {
    return callbacks_.set_if(std::move(callbacks), [this] {
        if (state_ != state::unopened) return state_ != state::ended;
        if (origin_ == origin::local && !connection_->post_open(shared_from_this())) return false;
        state_ = state::open;
        return true;
    });
}

bool stream_type::send(std::span<const byte_view> blocks, std::function<void(bool)> completion) {
    const auto self = shared_from_this();
    auto request = std::make_shared<send_request>(blocks, [self, done = std::move(completion)](bool ok) mutable {
        const wait_count::guard counted(self->sends_);
        std::exchange(done, nullptr)(ok);
    });
    sends_.increment();
    if (state_ != state::open) return false;
    has_sent_ = true;

    const bool buffers = connection_->buffers_sends();
    auto queued = buffers ? request->copy() : std::move(request);
    const bool posted = connection_->post([self, queued = std::move(queued)](engine& protocol) mutable {
        protocol.streams().send(*self, std::move(queued));
    });
    if (buffers && posted) request->succeed();
    return posted;
}

void stream_type::shutdown() {
    state expected = state::open;
    if (state_.compare_exchange_strong(expected, state::shut_down))
        connection_->post([self = shared_from_this()](engine& protocol) { protocol.streams().shutdown(*self); });
}

void stream_type::close() {
    const bool refuses = state_ == state::unopened;
    const bool posted = connection_->post([self = shared_from_this(), refuses](engine& protocol) {
        if (refuses) protocol.streams().abort(*self);
        if (!protocol.streams().close(*self, timestamp_now())) self->on_released();
    });
    if (!worker::is_calling()) {
        sends_.wait_zero();
        // Otherwise the end of the connection, which may follow at once, could overtake the end of the stream. A stream
        // that only received has nothing to lose that way, and a peer that never acknowledges must not hold it: a
        // peer's unnamed streams, all closed when their registry goes, would each keep the closing thread a second.
        if (posted && has_sent_) wait_until_released();
    }
    on_ended();
}

void stream_type::wait_until_released() {
    // A connection that ends drops the commands that it has not run, and tells no stream.
    constexpr auto look_again = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    while (!released_.wait_for(lock, look_again, [this] { return is_released_; }))
        if (connection_->has_ended()) return;
}

void stream_type::on_released() {
    const std::scoped_lock lock(mutex_);
    is_released_ = true;
    released_.notify_all();
}

void stream_type::on_data(byte_view data) {
    // One call at a time, since each may replace the callbacks.
    const auto offer = [&](const stream_callbacks& user) {
        data = data.subspan(user.on_data ? std::min(user.on_data(data), data.size()) : data.size());
    };
    while (!data.empty() && callbacks_.use(offer)) continue;
}

void stream_type::on_ended() {
    callbacks_.finish([this](const stream_callbacks* user) {
        state_ = state::ended;
        if (user && user->on_closed) user->on_closed();
    });
}

}  // namespace wov_quic::details
