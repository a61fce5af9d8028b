#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "send/video/compressor.h"
#include "send/video/picture_buffer.h"
#include "wire/buffer_pack.h"

namespace qel::reference::send {

/// Compresses a host's uncompressed frames: at high quality on the calling thread, while the "qels:lowQ" worker scales
/// and compresses the low-quality picture. Any thread may call it; it takes one frame at a time.
class video_encoder {
public:
    using pack_handler = std::function<void(const buffer_pack&)>;

    /// The pools must outlive the messages.
    video_encoder(const vorq_settings& settings, memory::allocator& low_pool, memory::allocator& high_pool);

    /// Gives `deliver` one pack, or one for each field of an interleaved frame. An odd width, or the odd height of a
    /// whole frame, loses its last pixels. A frame that is too small or too large gives nothing.
    void encode(video_frame frame, const char* metadata, const pack_handler& deliver);

    /// Holds from the next picture on.
    void set_allowed_features(vorq_features allowed) { allowed_ = allowed; }

private:
    void dispatch_video(const video_frame& picture, bool hdr, const pack_handler& deliver);

    // A frame that nobody receives is kept for the next receiver to come, so until someone asks for video the frames
    // take the layout that every receiver decodes.
    std::atomic<vorq_features> allowed_{};

    std::mutex mutex_;  // guards the rest, which the worker uses only while the holder waits for it
    picture_buffer converted_;
    picture_buffer scaled_;
    compressor high_;
    compressor low_;
    named_worker_ptr low_quality_worker_;
};

}  // namespace qel::reference::send
