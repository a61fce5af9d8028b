#include "recv/native/redirection.h"

#include "core/api_guard.h"
#include "recv/receiver_wrapper.h"

namespace qel::reference::recv {

void redirection::route_to(const source_target& target) {
    const std::scoped_lock lock(switch_mutex_);
    switch_to(target, state::routed);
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
    if (state_ == state::direct) switch_to(target, state::failed_over);
}

void redirection::end_failover() {
    const std::scoped_lock lock(switch_mutex_);
    if (state_ == state::failed_over) switch_to({}, state::direct);
}

void redirection::switch_to(const source_target& target, state reason) {
    nested_.reset();
    std::unique_ptr<abstract_receiver> fresh;
    if (!target.empty())
        fresh = lib::guarded([&] { return std::make_unique<receiver_wrapper>(settings_, target, nested_depth_); });
    state_ = fresh ? reason : state::direct;
    nested_.install(std::move(fresh));

    // The new receiver may have connected already, and missed what the host has chosen since.
    nested_.use([](abstract_receiver& installed) { installed.announce_choices(); });
    settings_.captures.interrupt_capture();
}

}  // namespace qel::reference::recv
