#pragma once

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "QELlib_plugin.h"
#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// Hears that a list of sources has changed.
using change_listener = QEL_plugin_interface_v2::find_interface::find_changed_interface;

/// Passes a change on to several listeners. They are called under the lock, so none is called once it is removed, and
/// none may add or remove a listener when it is called.
class change_listeners final : public change_listener {
public:
    void add(change_listener* listener) {
        const std::scoped_lock lock(mutex_);
        listeners_.push_back(listener);
    }

    /// Undoes one `add`.
    void remove(change_listener* listener) {
        const std::scoped_lock lock(mutex_);
        if (const auto found = std::ranges::find(listeners_, listener); found != listeners_.end())
            listeners_.erase(found);
    }

    bool empty() const {
        const std::shared_lock lock(mutex_);
        return listeners_.empty();
    }

    void changed() override {
        const std::shared_lock lock(mutex_);
        for (change_listener* listener : listeners_) listener->changed();
    }

private:
    mutable std::shared_mutex mutex_;
    std::vector<change_listener*> listeners_;
};

}  // namespace qel::reference::mdns
