/*
 * Hands messages from any thread to the one that writes them, oldest first, with a wake-up that
 * carries no message.
 */
#include "recv/native/outgoing_queue.h"

#include <utility>

namespace qel::reference::recv {

bool outgoing_queue::push(wire::message_ptr message, priority kind) {
    const std::scoped_lock lock(mutex_);
    if (kind == priority::normal && normal_count_ == capacity) return false;
    entries_.push_back({std::move(message), kind});
    if (kind == priority::normal) ++normal_count_;
    changed_.notify_one();
    return true;
}

wire::message_ptr outgoing_queue::pop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // A wake-up goes ahead of waiting messages, which stay queued for the next call. Several
    // before one `pop` count as one.
    if (!changed_.wait(lock, stop, [this] { return woken_ || !entries_.empty(); }) || std::exchange(woken_, false))
        return nullptr;
    entry oldest = std::move(entries_.front());
    entries_.pop_front();
    if (oldest.kind == priority::normal) --normal_count_;
    return std::move(oldest.message);
}

void outgoing_queue::wake() {
    const std::scoped_lock lock(mutex_);
    woken_ = true;
    changed_.notify_one();
}

void outgoing_queue::clear() {
    const std::scoped_lock lock(mutex_);
    entries_.clear();
    normal_count_ = 0;
}

void outgoing_queue::pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // The predicate is never true, so `push` and `wake` don't shorten the pause; `woken_` stays
    // set for the next `pop`.
    changed_.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace qel::reference::recv
