#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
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
        failed_at_.reset();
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

    /// Counts only while the slot holds that transport, and only the first time.
    void note_failure(const wire::send_transport* failed, std::chrono::nanoseconds now) {
        const std::scoped_lock lock(mutex_);
        if (failed == transport_.get() && !failed_at_) failed_at_ = now;
    }

    /// When the transport that it holds broke down.
    std::optional<std::chrono::nanoseconds> failed_at() const {
        const std::scoped_lock lock(mutex_);
        return failed_at_;
    }

private:
    mutable std::mutex mutex_;
    wire::transport_kind kind_ = wire::transport_kind::single_tcp;
    std::shared_ptr<wire::send_transport> transport_;
    std::optional<std::chrono::nanoseconds> failed_at_;
};

}  // namespace qel::reference::send
