#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "QELlib.h"

namespace qel::reference::recv {

/// The video half of a frame synchroniser. Each capture advances by at most one frame, stays within a few frames of the
/// newest, and repeats the current one when there is nothing new. It knows no clock; any thread may call it.
class frame_sync_video {
public:
    /// A received frame, which goes back to its receiver with the last reference.
    using frame_ptr = std::shared_ptr<const QELlib_video_frame_v2_t>;

    void push(frame_ptr frame);

    /// `wanted` is a `QELlib_frame_format_type_e`. The frame stays alive until `free`; all zero before the first.
    QELlib_video_frame_v2_t capture(std::int32_t wanted);
    void free(const QELlib_video_frame_v2_t& frame);

    /// Keeps only the newest frame.
    void trim();

private:
    void keep_newest(std::size_t count);
    void advance(std::int32_t wanted);

    std::mutex mutex_;  // guards everything below
    std::deque<frame_ptr> queue_;
    frame_ptr current_;
    std::vector<frame_ptr> handed_out_;
    std::int32_t last_field_ = QELlib_frame_format_type_field_1;
};

}  // namespace qel::reference::recv
