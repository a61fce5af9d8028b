#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/api_guard.h"

namespace wov_quic::details {

/// The user's callbacks of one connection or stream. They run one at a time under a recursive lock, so once they are
/// replaced or finished, the old ones no longer run on another thread. A callback may do either to itself: it lives
/// until it returns.
template <class Callbacks>
class callback_slot {
public:
    /// Stores the callbacks if `admit` says so. No event comes between the two.
    bool set_if(Callbacks callbacks, auto admit) {
        auto other = std::make_shared<const Callbacks>(std::move(callbacks));
        const std::scoped_lock lock(mutex_);
        if (!admit()) return false;
        current_.swap(other);
        return true;
    }

    /// Gives the callbacks to `call`; false when there are none.
    bool use(auto call) {
        std::shared_ptr<const Callbacks> running;
        const std::scoped_lock lock(mutex_);
        running = current_;
        if (running) call(*running);
        return running != nullptr;
    }

    /// Gives the callbacks, or null, to `call` for the last time. They are destroyed outside the lock.
    void finish(auto call) {
        std::shared_ptr<const Callbacks> last;
        const std::scoped_lock lock(mutex_);
        last.swap(current_);
        lib::guarded([&] { call(last.get()); });
    }

private:
    std::recursive_mutex mutex_;
    std::shared_ptr<const Callbacks> current_;
};

}  // namespace wov_quic::details
