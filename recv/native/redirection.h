#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "recv/abstract_receiver.h"
#include "recv/native/route_hop.h"
#include "recv/recv_settings.h"
#include "recv/replaceable.h"

namespace qel::reference::recv {

/// The nested receiver that serves the host in place of a native one: for the source that its sender routes it to, or
/// for the sender's failover target while the sender is down. Any thread may call it.
///
/// A route is followed by the receiver that the host made, whichever hop it reaches: the nested receiver that serves a
/// route is replaced by the next hop rather than nesting it, so that one route costs one more connection and its
/// threads however long it is, and a route back to itself costs no more than a route elsewhere.
class redirection {
public:
    /// `failover_depth` is that of the native receiver. `wake_owner` has the owner's "qelr:reconn" call
    /// `follow_requested_hop`.
    redirection(recv_settings& settings, int failover_depth, route_hop hop, std::function<void()> wake_owner)
        : settings_(settings), nested_depth_(failover_depth - 1), hop_(hop), wake_owner_(std::move(wake_owner)) {}

    /// An empty target ends the route. A receiver that serves a route leaves it to the redirection that made it.
    void route_to(const source_target& target);

    /// Called by the nested receiver `hop` from a thread of its own, which must not wait for it to end. `depth` is the
    /// one that the next hop gets.
    void request_hop(const source_target& target, int depth, std::uint64_t hop);

    /// Leaves the nested receiver for the next hop that it asked for, if it still serves. Runs on the owner's
    /// "qelr:reconn".
    void follow_requested_hop();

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

    struct hop_request {
        source_target target;
        int depth;
        std::uint64_t hop;
    };

    /// The caller holds `switch_mutex_`.
    void switch_to(const source_target& target, state reason, int depth);

    recv_settings& settings_;
    const int nested_depth_;
    const route_hop hop_;
    const std::function<void()> wake_owner_;

    // Before the nested receiver, which may ask for a hop until it has gone.
    std::mutex request_mutex_;  // taken alone
    std::optional<hop_request> requested_;

    std::mutex switch_mutex_;  // held while these three change
    std::atomic<state> state_ = state::direct;
    replaceable<abstract_receiver> nested_;
    std::uint64_t hops_made_ = 0;  // the number of the nested receiver

    mutable std::mutex failover_mutex_;
    source_target failover_;
};

}  // namespace qel::reference::recv
