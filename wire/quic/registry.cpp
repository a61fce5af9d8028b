#include "wire/quic/registry.h"

#include <algorithm>

namespace QEL_quic::details {

receiver_type::receiver_type() {
    device_->manager.set_stream_handler([this](wov_quic::stream_type& incoming) { on_stream(incoming); });
}

receiver_type::~receiver_type() {
    device_->manager.clear_stream_handler();
    pending_map closing;
    const std::scoped_lock lock(mutex_);
    closing.swap(pending_);
}

bool receiver_type::add(const identifier& id, registration& waiting) {
    const std::scoped_lock lock(mutex_);
    return registrations_.emplace(id, &waiting).second;
}

void receiver_type::remove(const identifier& id, const registration& waiting) {
    const std::scoped_lock lock(mutex_);
    const auto found = registrations_.find(id);
    if (found != registrations_.end() && found->second == &waiting) registrations_.erase(found);
}

void receiver_type::on_stream(wov_quic::stream_type& incoming) {
    // No callback can come before this returns, since they run on the same thread.
    std::unique_lock lock(mutex_);
    const std::uint64_t key = next_key_++;
    wov_quic::stream_type& stream = pending_[key].stream = std::move(incoming);
    lock.unlock();
    stream.open({
        .on_closed = [this, key] { on_closed(key); },
        .on_data = [this, key](wov_quic::byte_view data) { return on_data(key, data); },
    });
}

std::size_t receiver_type::on_data(std::uint64_t key, wov_quic::byte_view data) {
    pending_map::node_type named;
    const std::scoped_lock lock(mutex_);
    const auto found = pending_.find(key);
    if (found == pending_.end()) return data.size();

    stream_incoming_type& incoming = found->second;
    const std::size_t taken = std::min(data.size(), incoming.id.size() - incoming.received);
    std::copy_n(data.begin(), taken, incoming.id.begin() + incoming.received);
    incoming.received += taken;
    if (incoming.received < incoming.id.size()) return taken;

    named = pending_.extract(found);
    if (const auto waiting = registrations_.extract(incoming.id))
        waiting.mapped()->on_stream(std::move(incoming.stream));
    else
        incoming.stream.open({});  // It is closed once the mutex is free, when the registry may be gone.
    return taken;
}

void receiver_type::on_closed(std::uint64_t key) {
    pending_map::node_type closed;
    const std::scoped_lock lock(mutex_);
    closed = pending_.extract(key);
}

}  // namespace QEL_quic::details
