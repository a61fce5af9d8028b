#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "wire/transport.h"

namespace wire {

/// The few messages that wait for a transport's writing thread. Any thread may push.
class send_queue {
public:
    struct entry {
        outgoing_message message;
        completion done;

        void complete(bool ok) const {
            if (done) lib::guarded([&] { done(ok); });
        }
    };

    explicit send_queue(std::size_t capacity) : capacity_(capacity) {}

    /// Waits while the queue is full.
    void push(entry waiting);

    /// Waits for an entry. Nothing once the queue is both closed and empty.
    std::optional<entry> pop();

    void close();
    bool is_empty() const;

private:
    const std::size_t capacity_;

    mutable std::mutex mutex_;  // guards the rest
    std::condition_variable has_room_;
    std::condition_variable has_entry_;
    std::deque<entry> entries_;
    bool closed_ = false;
};

}  // namespace wire
