#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "wire/transport.h"

namespace qel::reference::send {

/// The transport that carries one stream to one receiver, if any. One thread replaces it while another sends. Neither
/// waits for the other: whoever lets go of a transport last destroys it.
class transport_slot {
public:
    void set(wire::transport_kind kind, std::shared_ptr<wire::send_transport> transport) {
        std::unique_lock lock(mutex_);
        kind_ = kind;
        const auto old = std::exchange(transport_, std::move(transport));
        lock.unlock();
        if (old) old->abandon();
    }

    void clear() { set(wire::transport_kind::single_tcp, nullptr); }

    /// Null unless the slot holds one of that kind.
    std::shared_ptr<wire::send_transport> get(wire::transport_kind kind) const {
        const std::scoped_lock lock(mutex_);
        return kind == kind_ ? transport_ : nullptr;
    }

private:
    mutable std::mutex mutex_;
    wire::transport_kind kind_ = wire::transport_kind::single_tcp;
    std::shared_ptr<wire::send_transport> transport_;
};

}  // namespace qel::reference::send
