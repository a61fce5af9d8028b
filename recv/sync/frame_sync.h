#pragma once

#include "core/threads/looping_thread.h"
#include "recv/sync/frame_sync_audio.h"
#include "recv/sync/frame_sync_video.h"

namespace qel::reference::recv {

/// A frame synchroniser: its "fsync" thread captures a receiver's frames into the two halves that the host pulls from.
class frame_sync_impl {
public:
    explicit frame_sync_impl(QELlib_recv_instance_t receiver);

    frame_sync_video& video() { return video_; }
    frame_sync_audio& audio() { return audio_; }

private:
    struct video_frame_t;

    void capture_one();

    QELlib_recv_instance_t receiver_;
    memory::allocator video_records_;
    frame_sync_video video_;
    frame_sync_audio audio_;
    lib::looping_thread worker_;
};

}  // namespace qel::reference::recv
