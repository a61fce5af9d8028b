#include "wire/quic/protocol/receive_window.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace wov_quic::details {
namespace {

/// A grant that the share refused is tried again after this, and then in halves down to `least_grant`: the budget
/// fills with what other peers' bytes became, and empties as the host takes them.
constexpr ngtcp2_duration retry_interval = 5 * NGTCP2_MILLISECONDS;
constexpr std::uint64_t least_grant = 16 << 10;

/// A window whose half the peer fills within this, or within two round trips, carries a stream of pictures, whose
/// frames come later through a window that holds only a few of them, even when the peer never runs out of room: one
/// 1080p60 stream's median latency was half a millisecond longer through 1 MiB than through 16 MiB. An idle connection,
/// or a slow one such as one of sound alone, stays narrow.
constexpr ngtcp2_duration busy_time = 1000 * NGTCP2_MILLISECONDS;

/// The window widens only while the share of the peer's address stays at most this full: the rest is for the messages
/// that the window's bytes become on their way to the host, which a wider window would otherwise crowd out.
constexpr std::size_t widening_part_of_share = 2;

}  // namespace

receive_window::receive_window(memory::budget_share& share) : share_(share), charge_(share.most(), share) {}

bool receive_window::open(ngtcp2_tstamp now, std::size_t measured) {
    measured_ = measured;
    epoch_start_ = now;
    is_open_ = true;
    if (charge(granted_)) return true;
    is_open_ = false;
    return false;
}

std::uint64_t receive_window::on_taken(std::uint64_t size, ngtcp2_tstamp now, ngtcp2_duration round_trip) {
    granted_ -= std::min(size, granted_);
    if (!is_open_) return 0;
    taken_in_epoch_ += size;
    if (2 * taken_in_epoch_ >= size_) end_epoch(now, round_trip);
    // The peer hears of room half a window at a time, as ngtcp2 would tell it: each word of room is a packet that the
    // peer must acknowledge. What is granted is charged at once.
    unannounced_ += grant_towards(size_, now);
    return 2 * unannounced_ >= size_ ? std::exchange(unannounced_, 0) : 0;
}

void receive_window::end_epoch(ngtcp2_tstamp now, ngtcp2_duration round_trip) {
    if (now - epoch_start_ < std::max(2 * round_trip, busy_time) && size_ < most_bytes) {
        const std::uint64_t wider = std::min(2 * size_, most_bytes);
        if (share_.held() + (wider - size_) <= share_.most() / widening_part_of_share) size_ = wider;
    }
    epoch_start_ = now;
    taken_in_epoch_ = 0;
}

std::uint64_t receive_window::grant_towards(std::uint64_t wanted, ngtcp2_tstamp now) {
    const std::uint64_t missing = wanted > granted_ ? wanted - granted_ : 0;
    // What is charged already fits whatever the share has left, so a window is never narrowed by a full share.
    const std::uint64_t covered = std::min(missing, charge_.held() > granted_ ? charge_.held() - granted_ : 0);
    std::uint64_t step = missing;
    while (step > covered && !charge(granted_ + step)) step = std::max(step / 2 > least_grant ? step / 2 : 0, covered);
    if (step <= covered) (void)charge(granted_ + step);
    granted_ += step;
    if (step < missing)
        retry_at_ = now + retry_interval;
    else
        retry_at_.reset();
    return step;
}

ngtcp2_tstamp receive_window::retry_time() const {
    return retry_at_.value_or(std::numeric_limits<ngtcp2_tstamp>::max());
}

std::uint64_t receive_window::retry(ngtcp2_tstamp now) {
    if (!retry_at_ || now < *retry_at_) return 0;
    return grant_towards(size_, now);
}

bool receive_window::cover(std::size_t measured) {
    const std::size_t before = measured_;
    measured_ = measured;
    if (charge(granted_)) return true;
    measured_ = before;
    return false;
}

bool receive_window::charge(std::uint64_t granted) {
    // Before the handshake the peer can send no stream bytes, and anyone may begin one from any address.
    const std::uint64_t window = is_open_ ? granted : 0;
    const auto wanted = static_cast<std::size_t>(std::max<std::uint64_t>(window, measured_));
    // Nearly every datagram leaves the charge as it was; the share's count is shared with other threads.
    return wanted == charge_.held() || charge_.try_hold(wanted);
}

}  // namespace wov_quic::details
