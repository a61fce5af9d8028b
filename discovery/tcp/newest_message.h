#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// Of messages that each replace the one before, holds the newest that has not been handed on, and tells when it is
/// due: at most one per interval. A plain value; its owner reads the socket, keeps the timer and hands the message on.
class newest_message {
public:
    using clock = std::chrono::steady_clock;

    explicit newest_message(std::chrono::milliseconds interval) : interval_(interval) {}

    /// In place of the one that waits, unread.
    void replace(std::string_view message) {
        text_.assign(message);
        waits_ = true;
    }

    bool waits() const { return waits_; }

    /// At once (`now`) when its time has come and nothing more waits to be read, which could be a newer one; otherwise
    /// when its time comes, or an interval later while more waits.
    clock::time_point due(clock::time_point now, bool more_to_read) const {
        const clock::time_point earliest = handed_on_ + interval_;
        if (now < earliest) return earliest;
        return more_to_read ? now + interval_ : now;
    }

    /// The one that waits, handed on now. Valid until the next call.
    std::string_view take(clock::time_point now) {
        handed_on_ = now;
        waits_ = false;
        return text_;
    }

    /// Forgets the one that waits, and frees its memory.
    void clear() {
        std::string().swap(text_);
        waits_ = false;
    }

private:
    std::chrono::milliseconds interval_;
    std::string text_;
    bool waits_ = false;
    clock::time_point handed_on_{};
};

}  // namespace qel::reference::mdns
