/*
 * Keeps byte counts in a chain: a share checks its own limit first, then asks the budget or parent
 * share above it. A refusal above undoes what was taken below, so both levels agree again once the
 * call returns. The counters guard no other data, which is why relaxed atomics are enough.
 */
#include "core/memory/peer_budget.h"

#include <algorithm>

namespace Processing::QEL::Plugins::Lib::memory {

peer_budget& peer_budget::process() {
    static peer_budget budget(peer_budget_bytes);
    return budget;
}

bool peer_budget::try_take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // Subtracting from the total, rather than adding to what is held, cannot overflow for a
        // huge request. A failed exchange reloads the held count, so the limit is tested again.
        if (bytes > total_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

bool budget_share::try_take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // Narrowing can leave more held than is now allowed. With 60 held and a most of 48, the
        // room is 48 - 48 = 0 instead of a wrapped, enormous number.
        if (const std::size_t most = this->most(); bytes > most - std::min(held, most)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    if (try_take_above(bytes)) return true;
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

bool budget_share::try_take_above(std::size_t bytes) {
    if (budget_) return budget_->try_take(bytes);
    return !parent_ || parent_->try_take(bytes);
}

void budget_share::give_back_above(std::size_t bytes) {
    if (budget_) budget_->give_back(bytes);
    if (parent_) parent_->give_back(bytes);
}

void budget_share::give_back(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    std::size_t given = 0;
    // Clamped to what is held, so the level above gets back no more than this share took:
    // returning 15 of 10 passes on 10.
    do given = std::min(bytes, held);
    while (!held_.compare_exchange_weak(held, held - given, std::memory_order_relaxed));
    give_back_above(given);
}

bool budget_share::try_hold(std::size_t bytes) {
    // Only the difference moves: from 10 held, asking for 25 takes 15 more, and asking for 4 gives
    // back 6.
    const std::size_t held = this->held();
    if (bytes <= held) {
        give_back(held - bytes);
        return true;
    }
    return try_take(bytes - held);
}

address_shares& address_shares::process() {
    // Never destroyed: a connection may outlive the statics of its module.
    static address_shares& shares = *new address_shares();
    return shares;
}

std::shared_ptr<budget_share> address_shares::of(const asio::ip::address& address) {
    const std::scoped_lock lock(mutex_);
    // Entries whose last holder has gone are dropped here, since nothing removes them when a share
    // dies.
    std::erase_if(shares_, [](const auto& each) { return each.second.expired(); });
    std::weak_ptr<budget_share>& known = shares_[address];
    std::shared_ptr<budget_share> share = known.lock();
    // Not made together with its count, whose memory the map's entry keeps until it is erased.
    if (!share) known = share = std::shared_ptr<budget_share>(new budget_share(each_, budget_, widest_));
    return share;
}

}  // namespace Processing::QEL::Plugins::Lib::memory
