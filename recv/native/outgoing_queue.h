#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "wire/stream_message.h"

namespace qel::reference::recv {

/// The messages that wait for "qelr:reconn" to write them, and the one place where that thread sleeps. Any thread may
/// call it.
class outgoing_queue {
public:
    static constexpr std::size_t capacity = 64;

    /// A text that states one of the host's choices is not sent twice, so it is exempt from the limit.
    enum class priority { normal, essential };

    /// False when there is no room.
    bool push(wire::message_ptr message, priority kind);

    /// Waits for the oldest message. Null after `wake` or a request to stop.
    wire::message_ptr pop(const std::stop_token& stop);
    void wake();

    void clear();

    /// Sleeps, unless it is asked to stop.
    void pause(std::chrono::milliseconds duration, const std::stop_token& stop);

private:
    struct entry {
        wire::message_ptr message;
        priority kind;
    };

    std::mutex mutex_;  // guards what follows
    std::condition_variable_any changed_;
    std::deque<entry> entries_;
    std::size_t normal_count_ = 0;
    bool woken_ = false;
};

}  // namespace qel::reference::recv
