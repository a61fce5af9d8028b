#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/threads/looping_thread.h"
#include "recv/sync/genlock_pace.h"

namespace qel::reference::recv {

/// A genlock object: its thread adds the durations of a source's video frames to a clock, on which the host waits. One
/// host thread at a time may wait for video, and one for audio.
class qel_genlock_type {
public:
    qel_genlock_type(const QELlib_source_t* source, const char* config_json);

    void connect(const QELlib_source_t* source) { QELlib_recv_connect(receiver_.get(), source); }
    bool is_active();

    /// False when the local clock paced the host.
    bool wait_video(const QELlib_video_frame_v2_t& frame) { return wait(video_pace_, media_period::of(frame)); }
    bool wait_audio(const QELlib_audio_frame_v3_t& frame) { return wait(audio_pace_, media_period::of(frame)); }

private:
    void capture_one();
    bool wait(genlock_pace& pace, media_period period);
    bool is_active_at(std::chrono::nanoseconds time) const;

    genlock_pace video_pace_;
    genlock_pace audio_pace_;

    std::mutex mutex_;  // guards the source's clock and its last update
    std::condition_variable ticked_;
    source_time source_clock_ = 0;
    std::optional<std::chrono::nanoseconds> last_update_;

    // Both are empty when no receiver could be made.
    std::unique_ptr<std::remove_pointer_t<QELlib_recv_instance_t>, decltype(&QELlib_recv_destroy)> receiver_;
    std::optional<lib::looping_thread> worker_;
};

}  // namespace qel::reference::recv
