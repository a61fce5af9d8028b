/*
 * Counts slots per remote address under one lock, and drops an address from the map when its last
 * slot returns, so the map does not grow with every address ever seen.
 */
#include "core/memory/peer_slots.h"

namespace Processing::QEL::Plugins::Lib::memory {

address_slots::slot address_slots::try_take(const asio::ip::address& peer, const asio::ip::address& local) {
    // A null origin makes a granted slot that is not counted, so its release leaves the map alone.
    if (peer.is_loopback() || peer == local) return {nullptr, peer};
    const std::scoped_lock lock(mutex_);
    std::size_t& held = held_[peer];
    if (held >= per_address_) return {};
    ++held;
    return {this, peer};
}

std::size_t address_slots::held(const asio::ip::address& peer) const {
    const std::scoped_lock lock(mutex_);
    // Looks up without inserting, so asking about an unknown address adds no entry.
    const auto found = held_.find(peer);
    return found == held_.end() ? 0 : found->second;
}

void address_slots::give_back(const asio::ip::address& peer) {
    const std::scoped_lock lock(mutex_);
    const auto found = held_.find(peer);
    if (found != held_.end() && --found->second == 0) held_.erase(found);
}

}  // namespace Processing::QEL::Plugins::Lib::memory
