/*
 * Keeps the byte accounts that decide whether a receiver may hold one more frame. A take first
 * tries to raise the room's promise, then charges the frame to that promise if it fits there, or
 * else draws its bytes from the shared reserve. The charge remembers which of the two it used, so
 * that giving it back undoes exactly that.
 */
#include "recv/frames/host_room.h"

#include <algorithm>
#include <limits>

namespace qel::reference::recv {

memory::peer_budget& host_reserve() {
    static memory::peer_budget reserve(host_reserve_bytes);
    return reserve;
}

host_charge host_room::take(std::size_t bytes) {
    promise_room_for(bytes);
    const std::size_t own = own_held_.load(std::memory_order_relaxed);
    // The inner minimum keeps the subtraction from wrapping when more is held than the limit, as
    // can happen once a stream is forgotten while its frames are still out.
    if (bytes > most() - std::min(most(), own + extra_held_.load(std::memory_order_relaxed))) return {};
    // Only the owner's lock takes, so nothing but give-backs can change what is held meanwhile.
    if (bytes <= promised_ - std::min(promised_, own)) {
        own_held_.fetch_add(bytes, std::memory_order_relaxed);
        return {*this, bytes, false};
    }
    if (!reserve_.try_take(bytes)) return {};
    extra_held_.fetch_add(bytes, std::memory_order_relaxed);
    return {*this, bytes, true};
}

bool host_room::could_hold(std::size_t bytes) const { return bytes <= most(); }

void host_room::forget_stream() {
    reserve_.give_back(std::exchange(promised_, 0));
    short_of_promise_ = false;
}

void host_room::give_back(std::size_t bytes, bool is_extra) {
    if (!is_extra) {
        own_held_.fetch_sub(bytes, std::memory_order_relaxed);
        return;
    }
    extra_held_.fetch_sub(bytes, std::memory_order_relaxed);
    reserve_.give_back(bytes);
}

void host_room::promise_room_for(std::size_t bytes) {
    const std::size_t most_frames = std::numeric_limits<std::size_t>::max() / promised_frames;
    const std::size_t wanted = std::min(ceiling_, std::min(bytes, most_frames) * promised_frames);
    if (wanted <= promised_) return;
    // Only the difference is drawn: a promise of 30 MB and a frame of 12 MB ask for 6 MB more.
    // When refused, the old promise stands.
    short_of_promise_ = !reserve_.try_take(wanted - promised_);
    if (!short_of_promise_) promised_ = wanted;
}

}  // namespace qel::reference::recv
