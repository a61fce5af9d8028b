/*
 * Holds at most one nested receiver at a time and changes it only in `switch_to`, under
 * `switch_mutex_`. The host's own receiver switches at once for a route or a failover. A nested
 * receiver's next route is parked by `request_hop` and followed later on the owner's thread,
 * because the switch destroys the very receiver that asked.
 */
#include "recv/native/redirection.h"

#include <utility>

#include "core/api_guard.h"
#include "recv/receiver_wrapper.h"

namespace qel::reference::recv {

void redirection::route_to(const source_target& target) {
    // `nested_depth_` is this receiver's depth less one, so one made with depth 0 holds -1 and
    // asks for no further hop.
    if (hop_.made_by) {
        // The end of a route at a later hop leaves this receiver serving the host, as it does.
        if (!target.empty() && nested_depth_ >= 0) hop_.made_by->request_hop(target, nested_depth_, hop_.number);
        return;
    }
    const std::scoped_lock lock(switch_mutex_);
    switch_to(target, state::routed, nested_depth_);
}

void redirection::request_hop(const source_target& target, int depth, std::uint64_t hop) {
    {
        const std::scoped_lock lock(request_mutex_);
        // Overwrites a request not yet followed, so only the newest counts.
        requested_ = hop_request{target, depth, hop};
    }
    wake_owner_();
}

void redirection::follow_requested_hop() {
    std::optional<hop_request> request;
    {
        // Taken out first, so that a nested receiver being destroyed by the switch can't block on
        // `request_mutex_` in `request_hop`.
        const std::scoped_lock lock(request_mutex_);
        request = std::exchange(requested_, std::nullopt);
    }
    if (!request) return;
    const std::scoped_lock lock(switch_mutex_);
    // A request of hop 3 is dropped once `hops_made_` is 4. Passing `state_` on keeps a failover a
    // failover, which `end_failover` can still end.
    if (request->hop == hops_made_ && state_ != state::direct) switch_to(request->target, state_, request->depth);
}

void redirection::set_failover(const source_target& target) {
    const std::scoped_lock lock(failover_mutex_);
    failover_ = target;
}

source_target redirection::failover() const {
    const std::scoped_lock lock(failover_mutex_);
    return failover_;
}

void redirection::fail_over_to(const source_target& target) {
    const std::scoped_lock lock(switch_mutex_);
    if (state_ == state::direct) switch_to(target, state::failed_over, nested_depth_);
}

void redirection::end_failover() {
    const std::scoped_lock lock(switch_mutex_);
    if (state_ == state::failed_over) switch_to({}, state::direct, nested_depth_);
}

void redirection::switch_to(const source_target& target, state reason, int depth) {
    nested_.reset();
    std::unique_ptr<abstract_receiver> fresh;
    const route_hop made{this, ++hops_made_};
    if (!target.empty())
        fresh = lib::guarded([&] { return std::make_unique<receiver_wrapper>(settings_, target, depth, made); });
    // Without a new receiver, be the target empty or its creation failed, the state falls back to
    // direct whatever the reason.
    state_ = fresh ? reason : state::direct;
    nested_.install(std::move(fresh));

    // The new receiver may have connected already, and missed what the host has chosen since.
    nested_.use([](abstract_receiver& installed) { installed.announce_choices(); });
    settings_.captures.interrupt_capture();
}

}  // namespace qel::reference::recv
