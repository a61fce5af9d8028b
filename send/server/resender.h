#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "send/connection/connection.h"

namespace qel::reference::send {

/// Answers key-frame requests on the "qels:resend" thread. While the library compresses the video itself, every frame
/// is a key frame, and a receiver that waits for a picture gets the latest one again, made once more in the standard
/// layout when it can't take the one that the frame was made in. Once the host has sent compressed
/// video, the requests go to the host. Any thread may call it.
class resender {
public:
    using remaker = std::function<buffer_pack(const buffer_pack&)>;

    /// `owner` must outlive it. `trim_pools` runs every five minutes. `in_standard_layout` makes the latest pack again
    /// for a receiver that can't take its layout; it runs on the "qels:resend" thread while frames go on being sent.
    resender(callbacks& owner, std::function<void()> trim_pools, remaker in_standard_layout);
    ~resender();

    /// Runs `fan_out` for a video pack and keeps the pack. No resend comes between, so none can overtake a newer frame.
    template <class FanOut>
    void keep_latest(const buffer_pack& pack, FanOut&& fan_out) {
        if (!keeps_latest_) return fan_out();
        const std::scoped_lock lock(mutex_);
        fan_out();
        if (!keeps_latest_) return;
        latest_ = pack;
        latest_in_standard_layout_ = {};
        ++latest_number_;
    }

    /// For good.
    void stop_keeping_latest_video();

    void request_keyframe(connection& asking);

    /// Returns when the connection is no longer used.
    void forget(const connection& ended);

private:
    void run();
    void resend_latest(std::unique_lock<std::mutex>& lock);
    /// Makes it without the lock, which every video frame takes, and keeps it unless a newer frame came meanwhile:
    /// false then.
    bool remake_in_standard_layout(std::unique_lock<std::mutex>& lock);
    void relay_requests();

    callbacks& owner_;
    const std::function<void()> trim_pools_;
    const remaker in_standard_layout_;

    std::mutex mutex_;  // guards the rest, and is taken before the server's lock; a remake runs without it
    std::condition_variable changed_;
    std::atomic<bool> keeps_latest_ = true;
    buffer_pack latest_;
    buffer_pack latest_in_standard_layout_;  // made when a receiver first needs it
    std::uint64_t latest_number_ = 0;        // counts the frames kept, and tells a remade one whether it is still new
    std::vector<connection*> pending_;
    bool has_news_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qel::reference::send
