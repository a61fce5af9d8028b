#pragma once

#include <condition_variable>
#include <mutex>

#include "core/threads/looping_thread.h"
#include "recv/sync/audio_timeline.h"

namespace qel::reference::recv {

/// An audio/video synchroniser: its thread captures a receiver's audio into a timeline, on which host threads wait.
class QELlib_avsync_impl {
public:
    explicit QELlib_avsync_impl(QELlib_recv_instance_t receiver);

    /// `video` may be null.
    audio_timeline::answer synchronize(const QELlib_video_frame_v2_t* video, audio_timeline::request wanted);

private:
    void capture_one();

    QELlib_recv_instance_t receiver_;
    std::mutex mutex_;  // guards the timeline
    std::condition_variable audio_changed_;
    audio_timeline timeline_;
    lib::looping_thread worker_;
};

}  // namespace qel::reference::recv
