#include "recv/frames/receiver_output.h"

#include "core/fourcc.h"
#include "core/log/trace.h"

namespace qel::reference::recv {
namespace {

template <class Frame>
Frame take_front(std::deque<Frame>& queue) {
    Frame frame = std::move(queue.front());
    queue.pop_front();
    return frame;
}

}  // namespace

void receiver_output::note_full(std::size_t bytes, const memory::budget_share& share) {
    if (refused_for_room_++ == 0)
        lib::trace("QELR", "Dropping a frame of %zu bytes: the frames that wait for the host hold %zu of %zu bytes",
                   bytes, share.held(), share.most());
}

void receiver_output::flush() {
    std::deque<video_frame> video;
    std::deque<audio_frame> audio;
    const std::scoped_lock lock(mutex_);
    video.swap(video_);
    audio.swap(audio_);
    metadata_.clear();
}

QELlib_frame_type_e receiver_output::capture(const capture_request& request) {
    std::vector<audio_frame> skipped;
    const std::scoped_lock lock(mutex_);
    if (std::exchange(status_changed_, false)) return QELlib_frame_type_status_change;
    for (;;) {
        const std::size_t video = request.video ? video_.size() : 0;
        const std::size_t audio = request.audio ? audio_.size() : 0;
        const std::size_t metadata = request.metadata ? metadata_.size() : 0;
        const std::size_t fullest = std::max({video, audio, metadata});
        if (fullest == 0) return QELlib_frame_type_none;

        if (video == fullest) {
            *request.video = take_front(video_).release();
            return QELlib_frame_type_video;
        }
        if (audio != fullest) {
            *request.metadata = take_front(metadata_).release();
            return QELlib_frame_type_metadata;
        }
        if (!request.float_audio_only || audio_.front()->fourcc == fourcc::FLTp) {
            *request.audio = take_front(audio_).release();
            return QELlib_frame_type_audio;
        }
        skipped.push_back(take_front(audio_));
    }
}

void receiver_output::read_status(std::string_view text, source_status::dialect from) {
    {
        const std::scoped_lock lock(mutex_);
        if (!status_.read(text, from)) return;
        status_changed_ = true;
    }
    signal_.interrupt_capture();
}

source_status receiver_output::status() const {
    const std::scoped_lock lock(mutex_);
    return status_;
}

QELlib_recv_queue_t receiver_output::depths() const {
    const auto depth = [](const auto& queue) { return static_cast<std::int32_t>(queue.size()); };
    const std::scoped_lock lock(mutex_);
    return {depth(video_), depth(audio_), depth(metadata_)};
}

QELlib_recv_performance_t receiver_output::received() const {
    return {video_counters.received, audio_counters.received, metadata_counters.received};
}

QELlib_recv_performance_t receiver_output::dropped() const {
    return {video_counters.dropped, audio_counters.dropped, metadata_counters.dropped};
}

}  // namespace qel::reference::recv
