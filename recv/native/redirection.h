#pragma once

#include <atomic>
#include <mutex>

#include "recv/abstract_receiver.h"
#include "recv/recv_settings.h"
#include "recv/replaceable.h"

namespace qel::reference::recv {

/// The nested receiver that serves the host in place of a native one: for the source that its sender routes it to, or
/// for the sender's failover target while the sender is down. Any thread may call it.
class redirection {
public:
    /// `failover_depth` is that of the native receiver.
    redirection(recv_settings& settings, int failover_depth) : settings_(settings), nested_depth_(failover_depth - 1) {}

    /// An empty target ends the route.
    void route_to(const source_target& target);

    /// An empty target means none.
    void set_failover(const source_target& target);
    source_target failover() const;

    /// Turns to `target` unless a route holds.
    void fail_over_to(const source_target& target);
    void end_failover();

    bool is_active() const { return state_ != state::direct; }
    bool has_failed_over() const { return state_ == state::failed_over; }

    const replaceable<abstract_receiver>& nested() const { return nested_; }

private:
    enum class state { direct, routed, failed_over };

    void switch_to(const source_target& target, state reason);

    recv_settings& settings_;
    const int nested_depth_;

    std::mutex switch_mutex_;  // held while these two change
    std::atomic<state> state_ = state::direct;
    replaceable<abstract_receiver> nested_;

    mutable std::mutex failover_mutex_;
    source_target failover_;
};

}  // namespace qel::reference::recv
