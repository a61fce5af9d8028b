#pragma once

#include <chrono>
#include <optional>

#include "send/callbacks.h"

namespace qel::reference::send {

/// Which of a host's compressed streams owe their receivers a key frame, and whether the host is slow to make them.
/// Its owner locks it.
class keyframe_state {
public:
    struct outcome {
        bool request_met = false;
        std::optional<bool> now_slow{};  // set when that has changed
    };

    void request(video_streams streams, std::chrono::nanoseconds now);

    /// Notes a frame of H.264 or HEVC.
    outcome on_inter_coded_frame(bool high_quality, bool keyframe, std::chrono::nanoseconds now);

    /// Every Vorq frame is a key frame.
    void on_vorq_frame(bool high_quality) { (high_quality ? high_ : low_).required = false; }

    video_streams required() const { return {low_.required, high_.required}; }

    /// Whether one of the streams has a request that is neither met nor taken yet. If so, it takes all of theirs.
    bool take_request(video_streams streams);

private:
    struct stream {
        bool required = false;
        bool untaken = false;
        std::chrono::nanoseconds requested_at{};
    };

    stream low_;
    stream high_;
    bool has_sent_keyframe_ = false;
    bool slow_ = false;
};

}  // namespace qel::reference::send
