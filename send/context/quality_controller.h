#pragma once

#include <mutex>

#include "codecs/vorq/encode/rate_control.h"
#include "codecs/vorq/format.h"
#include "send/video/video_frame.h"

namespace qel::reference::send {

/// Follows the sizes of the Vorq frames that a host compresses itself, and proposes the quality that brings them to the
/// stream's target. Any thread may call it.
class quality_controller {
public:
    /// `scale` is that of the target bit rate. Second fields and frames without a header don't count.
    void update(const video_frame& frame, float scale);

    /// One of the qualities in use.
    int proposal() const;

private:
    mutable std::mutex mutex_;
    stream_shape shape_;
    bool progressive_ = true;
    vorq::rate_control sizes_;
    int proposal_ = 98;
};

}  // namespace qel::reference::send
