/*
 * Hands waiting frames to the host and keeps the source's status, under the same mutex as the
 * pushes. A capture reports a pending status change first, then takes from the longest queue that
 * the host wants. Reading a status text sets the flag that the next capture clears. Flushing
 * empties the queues and returns the rooms' promises together, so that the next stream starts
 * afresh.
 */
#include "recv/frames/receiver_output.h"

#include "core/fourcc.h"
#include "core/log/trace.h"

namespace qel::reference::recv {
namespace {

// The queue must not be empty.
template <class Frame>
Frame take_front(std::deque<Frame>& queue) {
    Frame frame = std::move(queue.front());
    queue.pop_front();
    return frame;
}

}  // namespace

// Each message is logged at most once. The refusal that logs the shortage is not counted in
// `refused_for_room_`, so a later one can still log the second message.
void receiver_output::note_full(std::size_t bytes, const host_room& room) {
    if (room.is_short_of_promise() && !std::exchange(told_short_of_promise_, true))
        lib::trace(
            "QELR",
            "Dropping frames of %zu bytes: the receivers of this process hold %zu of the %zu bytes that they may "
            "hold for their hosts, and none are left to promise this one room for %zu of them",
            bytes, host_reserve().held(), host_reserve().total(), host_room::promised_frames);
    else if (refused_for_room_++ == 0)
        lib::trace("QELR", "Dropping a frame of %zu bytes: the frames that wait for the host hold %zu of %zu bytes",
                   bytes, room.held(), room.most());
}

void receiver_output::flush() {
    // Declared before the lock, so they are destroyed after it is released and freeing many frames
    // holds up no other thread.
    std::deque<video_frame> video;
    std::deque<audio_frame> audio;
    std::deque<metadata_frame> metadata;
    const std::scoped_lock lock(mutex_);
    video.swap(video_);
    audio.swap(audio_);
    metadata.swap(metadata_);
    for (host_room* room : {&video_room_, &audio_room_, &text_room_}) room->forget_stream();
}

void receiver_output::discard_stream() {
    {
        const std::scoped_lock lock(mutex_);
        // Closing comes before the flush, or a picture pushed between the two would stay queued.
        // The lock ends first because `flush` takes the same mutex.
        video_closed_ = true;
    }
    flush();
}

void receiver_output::resume_video() {
    const std::scoped_lock lock(mutex_);
    video_closed_ = false;
}

QELlib_frame_type_e receiver_output::capture(const capture_request& request) {
    std::vector<audio_frame> skipped;
    const std::scoped_lock lock(mutex_);
    if (std::exchange(status_changed_, false)) return QELlib_frame_type_status_change;
    for (;;) {
        // An unwanted kind counts as empty, so a null record is never chosen below.
        const std::size_t video = request.video ? video_.size() : 0;
        const std::size_t audio = request.audio ? audio_.size() : 0;
        const std::size_t metadata = request.metadata ? metadata_.size() : 0;
        const std::size_t fullest = std::max({video, audio, metadata});
        if (fullest == 0) return QELlib_frame_type_none;

        // Ties go to video, then audio, then metadata: with 2, 5 and 5 waiting, audio is taken.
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
        // The older records have no place for compressed audio.
        skipped.push_back(take_front(audio_));
        // The loop then measures the queues again, since audio may no longer be the fullest.
        ++audio_counters.dropped;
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
