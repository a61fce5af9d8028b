/*
 * Lets host threads wait for the audio that belongs to a video frame. The worker captures into the
 * timeline under the mutex and wakes the waiters, and synchronize repeats its cut after each wake
 * until it has an answer or its time runs out.
 */
#include "recv/sync/avsync.h"

#include "core/frame_versions.h"
#include "recv/sync/media_period.h"

namespace qel::reference::recv {
namespace {

constexpr std::uint32_t silence_timeout_ms = 250;
constexpr int frames_to_wait = 4;

/// The frame rate is a peer's word, and the timeline holds only one second anyway.
constexpr std::chrono::nanoseconds longest_frame = std::chrono::seconds(1);

}  // namespace

QELlib_avsync_impl::QELlib_avsync_impl(QELlib_recv_instance_t receiver)
    : receiver_(receiver), worker_(nullptr, [this](const std::stop_token&) { capture_one(); }) {}

void QELlib_avsync_impl::capture_one() {
    QELlib_audio_frame_v3_t frame{};
    const QELlib_frame_type_e type = QELlib_recv_capture_v3(receiver_, nullptr, &frame, nullptr, silence_timeout_ms);
    lib::guarded([&] {
        const std::scoped_lock lock(mutex_);
        // This also ends a wait in synchronize early, since the next cut reports a missing stream.
        if (type == QELlib_frame_type_none) timeline_.forget_format();
        if (type == QELlib_frame_type_audio && frame.fourcc == fourcc::FLTp)
            timeline_.push(lib::convert_audio_record<QELlib_audio_frame_v2_t>(frame));
    });
    audio_changed_.notify_all();
    // Outside the guarded block, so the frame goes back even if the push throws.
    if (type == QELlib_frame_type_audio) QELlib_recv_free_audio_v3(receiver_, &frame);
}

audio_timeline::answer QELlib_avsync_impl::synchronize(const QELlib_video_frame_v2_t* video,
                                                       audio_timeline::request wanted) {
    std::unique_lock lock(mutex_);
    if (!video) return timeline_.cut_oldest(wanted);
    const media_period period = media_period::of(*video);
    if (!period.is_valid()) return timeline_.failure(QELlib_avsync_result_no_samples);

    // Called once, outside the repeated condition, because each call moves the video clock.
    const audio_timeline::video_span span = timeline_.next_span(video->timestamp, period.in_100ns());
    std::optional<audio_timeline::answer> answer;
    // Four frames at 25 per second allow 160 ms. The mutex is released meanwhile, so the worker
    // can push.
    audio_changed_.wait_for(lock, frames_to_wait * std::min(period.in_ns(), longest_frame), [&] {
        answer = timeline_.cut(span, wanted);
        return answer.has_value();
    });
    return answer.value_or(timeline_.failure(QELlib_avsync_result_no_samples));
}

}  // namespace qel::reference::recv
