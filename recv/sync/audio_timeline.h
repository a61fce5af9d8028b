#pragma once

#include <optional>

#include "recv/sync/audio_queue.h"

namespace qel::reference::recv {

/// The last second of a source's audio, laid out on a smoothed clock, from which the spans of video frames are cut. It
/// knows no real clock; its owner serialises the calls.
class audio_timeline {
public:
    /// The smoothed times that a video frame covers, and its own timestamp.
    struct video_span {
        std::int64_t start;
        std::int64_t end;
        std::int64_t timestamp;
    };

    /// 0 leaves either open.
    struct request {
        int sample_rate;
        int samples;
    };

    /// With `success` and `success_other_count`, `audio` has samples that go back through `free`.
    struct answer {
        QELlib_avsync_result_e result;
        QELlib_audio_frame_v2_t audio;
    };

    void push(const QELlib_audio_frame_v2_t& frame);
    void forget_format();

    /// Moves the video clock on by one frame, which lasts `duration`.
    video_span next_span(std::int64_t timestamp, std::int64_t duration);

    /// Takes the span's audio and drops all before it. Nothing while it may still arrive.
    std::optional<answer> cut(const video_span& span, request wanted);

    /// Takes from the front, whatever its time.
    answer cut_oldest(request wanted);

    answer failure(QELlib_avsync_result_e result) const;

    /// Any thread may call this at any time.
    static void free(const QELlib_audio_frame_v2_t& audio);

private:
    std::optional<answer> check_format(request wanted) const;
    std::optional<std::int64_t> samples_in(std::int64_t duration) const;
    QELlib_audio_frame_v2_t deliver(std::int64_t skip, std::int64_t count);

    int sample_rate_ = 0;  // 0 while no format is known
    int channels_ = 0;
    audio_queue queue_;
    std::int64_t next_audio_time_ = 0;
    std::int64_t next_video_time_ = 0;
};

}  // namespace qel::reference::recv
