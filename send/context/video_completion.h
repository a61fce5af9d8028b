#pragma once

#include <utility>

#include "QELlib.h"
#include "core/api_guard.h"

namespace qel::reference::send {

/// Stands for the host's buffer of one asynchronous frame: destroying it calls the completion function, whichever way
/// the frame has gone. No lock may be held then, since the function may call the sender.
class video_completion {
public:
    struct handler {
        QELlib_video_send_async_completion_t function = nullptr;
        void* opaque = nullptr;
    };

    video_completion(handler to_call, const QELlib_video_frame_v2_t& frame) : handler_(to_call), frame_(frame) {}
    video_completion(video_completion&& other) noexcept
        : handler_(std::exchange(other.handler_, {})), frame_(other.frame_) {}

    ~video_completion() {
        if (!handler_.function) return;
        const bool was_running = std::exchange(running_, true);
        lib::guarded([this] { handler_.function(handler_.opaque, &frame_); });
        running_ = was_running;
    }

    explicit operator bool() const { return handler_.function != nullptr; }

    /// Whether this thread is inside a completion function.
    static bool is_running() { return running_; }

private:
    static inline thread_local bool running_ = false;

    handler handler_;
    QELlib_video_frame_v2_t frame_;
};

}  // namespace qel::reference::send
