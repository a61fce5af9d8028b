#pragma once

#include <mutex>
#include <vector>

#include "recv/sync/audio_queue.h"
#include "recv/sync/frame_sync_resampler.h"

namespace qel::reference::recv {

/// The audio half of a frame synchroniser. Pushed audio is resampled into the format that the host captures, slightly
/// faster or slower so that the queue stays near a target depth. It knows no clock; any thread may call it.
class frame_sync_audio {
public:
    /// What a capture gives before its arguments are looked at.
    static QELlib_audio_frame_v2_t empty_record();

    void push(const QELlib_audio_frame_v2_t& frame);

    /// A rate or channel count of 0 means the source's. The result goes back through `free`.
    QELlib_audio_frame_v2_t capture(int sample_rate, int channels, int samples);
    void free(const QELlib_audio_frame_v2_t& frame) { release_audio(pool_, frame); }

    int queue_depth();

    /// Drops what is queued beyond the target depth.
    void trim();

private:
    enum class state {
        idle,      // the host takes no audio, so it is only counted
        restart,   // captures give silence until the next push
        running,   // nothing was captured since the last push
        consumed,  // the next push looks at the depth again
    };

    struct format {
        int sample_rate = 0;
        int channels = 0;
        bool operator==(const format&) const = default;
    };

    bool can_resample(const QELlib_audio_frame_v2_t& frame) const;
    double target_depth() const;
    void steer_towards_target(const QELlib_audio_frame_v2_t& arriving);
    void queue_resampled(const QELlib_audio_frame_v2_t& frame);
    std::span<const float> input_for(const QELlib_audio_frame_v2_t& frame, int channel);

    memory::allocator pool_;

    std::mutex mutex_;  // guards everything below
    audio_queue queue_;
    state state_ = state::idle;
    format source_;
    int source_frame_samples_ = 0;
    format captured_{48'000, 4};
    int request_size_ = 0;
    int idle_samples_ = 0;
    double rate_correction_ = 0;
    double last_target_depth_ = 0;
    std::vector<frame_sync_resampler> resamplers_;
    std::vector<float> downmix_;
};

}  // namespace qel::reference::recv
