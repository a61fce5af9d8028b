/*
 * Captures from a receiver, one frame per turn of the worker thread, and passes it to the video or
 * the audio half. Video is shared without a copy, while audio is given back as soon as it was
 * pushed.
 */
#include "recv/sync/frame_sync.h"

namespace qel::reference::recv {
namespace {

constexpr std::uint32_t capture_timeout_ms = 500;

}  // namespace

/// Gives the frame back to its receiver, if one was captured into it.
struct frame_sync_impl::video_frame_t {
    explicit video_frame_t(QELlib_recv_instance_t from) : receiver(from) {}
    // A copy would give the same frame back twice.
    video_frame_t(const video_frame_t&) = delete;
    video_frame_t& operator=(const video_frame_t&) = delete;
    ~video_frame_t() {
        if (record.data) QELlib_recv_free_video_v2(receiver, &record);
    }

    QELlib_recv_instance_t receiver;
    QELlib_video_frame_v2_t record{};
};

frame_sync_impl::frame_sync_impl(QELlib_recv_instance_t receiver)
    : receiver_(receiver), worker_("fsync", [this](const std::stop_token&) { capture_one(); }) {}

void frame_sync_impl::capture_one() {
    const auto picture = video_records_.make_shared<video_frame_t>(receiver_);
    QELlib_audio_frame_v2_t sound{};
    const QELlib_frame_type_e type =
        QELlib_recv_capture_v2(receiver_, &picture->record, &sound, nullptr, capture_timeout_ms);
    if (type == QELlib_frame_type_video) {
        // Points at the record but shares ownership of the whole picture, which returns its frame
        // when the last holder lets go.
        video_.push({picture, &picture->record});
    } else if (type == QELlib_frame_type_audio) {
        lib::guarded([&] { audio_.push(sound); });
        QELlib_recv_free_audio_v2(receiver_, &sound);
    }
}

}  // namespace qel::reference::recv
