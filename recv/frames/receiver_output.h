#pragma once

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "recv/frames/capture_signal.h"
#include "recv/frames/host_room.h"
#include "recv/frames/owned_frame.h"
#include "recv/frames/source_status.h"
#include "wire/message_header.h"

namespace qel::reference::recv {

/// The host's records for one capture; null where it doesn't want that kind.
struct capture_request {
    video_record* video = nullptr;
    audio_record* audio = nullptr;
    QELlib_metadata_frame_t* metadata = nullptr;
    bool float_audio_only = false;
};

/// How many frames may wait, and what gives way when one more comes.
struct queue_limit {
    enum drop { oldest, newest, all_waiting };

    std::size_t frames;
    drop on_overflow;
};

struct frame_counters {
    std::atomic<std::int64_t> received = 0;
    std::atomic<std::int64_t> dropped = 0;
};

/// All that a receiver of either kind holds for its host: frames to capture, counters and the source's status. Any
/// thread may call it. Dropped frames are freed outside its lock.
///
/// Video, audio and metadata each wait in a room of their own (`host_room`), so that a kind that the host never
/// captures can't crowd out one that it does. A room follows its stream: it is promised three of the stream's largest
/// frames from the process's reserve for hosts, and holds up to its floor while the reserve has bytes to spare. Beyond
/// that, the queue's rule for a full queue decides which frame gives way, always one of the same receiver. A receiver
/// that the reserve cannot promise that much is told once in the log, and drops and counts the frames that find no
/// room; every other receiver goes on.
class receiver_output {
public:
    /// What the video or audio of a receiver may hold whatever its frames: the ten waiting pictures of a 1080p UYVY
    /// stream with one being decoded, or every frame of real audio.
    static constexpr std::size_t least_waiting_frame_bytes = std::size_t{48} << 20;
    /// The longest text that a sender may send, with room beside it for the texts of real senders.
    static constexpr std::size_t most_waiting_text_bytes = wire::max_text_size + (std::size_t{4} << 20);

    explicit receiver_output(capture_signal& signal) : signal_(signal) {}

    /// False when it was this frame that had to give way. Drops are counted. A frame that holds no room yet takes it.
    bool push(video_frame frame, queue_limit limit) {
        return push_to(video_, video_counters, frame, limit, video_room_);
    }
    bool push(audio_frame frame, queue_limit limit) {
        return push_to(audio_, audio_counters, frame, limit, audio_room_);
    }
    bool push(metadata_frame frame, queue_limit limit) {
        return push_to(metadata_, metadata_counters, frame, limit, text_room_);
    }

    /// Room for a frame of `bytes` that is about to be made, so that it is within its room while it is decoded. Older
    /// frames of its kind give way as `rule` allows; the room is empty when there is none, and the frame is dropped
    /// and counted.
    host_charge room_for_video(std::size_t bytes, queue_limit::drop rule) {
        return room_in(video_, video_counters, bytes, rule, video_room_);
    }
    host_charge room_for_audio(std::size_t bytes, queue_limit::drop rule) {
        return room_in(audio_, audio_counters, bytes, rule, audio_room_);
    }
    host_charge room_for_metadata(std::size_t bytes, queue_limit::drop rule) {
        return room_in(metadata_, metadata_counters, bytes, rule, text_room_);
    }

    /// Discards the waiting frames without counting them; the rooms forget the sizes of the stream's frames.
    void flush();

    /// As `flush`, and until `resume_video` also discards the video frames that come meanwhile, without counting them:
    /// the pictures of the old stream that a decoder still held, which would reach the host after a gap. The thread
    /// that decodes video resumes once it has let the old stream's decoder go.
    void discard_stream();
    void resume_video();

    /// Reports a status change, else takes a frame from the fullest of the wanted queues. Never waits.
    QELlib_frame_type_e capture(const capture_request& request);

    void read_status(std::string_view text, source_status::dialect from);
    source_status status() const;

    QELlib_recv_queue_t depths() const;
    QELlib_recv_performance_t received() const;
    QELlib_recv_performance_t dropped() const;

    frame_counters video_counters, audio_counters, metadata_counters;

private:
    template <class Frame>
    bool push_to(std::deque<Frame>& queue, frame_counters& counters, Frame& frame, queue_limit limit, host_room& room) {
        std::vector<Frame> displaced;
        {
            const std::scoped_lock lock(mutex_);
            if (is_closed(queue)) return false;
            if (queue.size() >= limit.frames) {
                const std::size_t count = limit.on_overflow == queue_limit::all_waiting ? queue.size() : 1;
                counters.dropped += count;
                if (limit.on_overflow == queue_limit::newest) return false;
                give_way(queue, count, displaced);
            }
            if (!frame.charge()) {
                frame.charge() = make_room(queue, counters, frame.bytes(), limit.on_overflow, room, displaced);
                if (!frame.charge()) return false;
            }
            queue.push_back(std::move(frame));
        }
        signal_.interrupt_capture();
        return true;
    }

    template <class Frame>
    host_charge room_in(std::deque<Frame>& queue, frame_counters& counters, std::size_t bytes, queue_limit::drop rule,
                        host_room& room) {
        std::vector<Frame> displaced;
        const std::scoped_lock lock(mutex_);
        if (is_closed(queue)) return {};
        return make_room(queue, counters, bytes, rule, room, displaced);
    }

    /// The caller holds `mutex_` and frees what was displaced after it lets go.
    template <class Frame>
    host_charge make_room(std::deque<Frame>& queue, frame_counters& counters, std::size_t bytes, queue_limit::drop rule,
                          host_room& room, std::vector<Frame>& displaced) {
        for (;;) {
            host_charge taken = room.take(bytes);
            if (taken) return taken;
            if (rule == queue_limit::newest || queue.empty() || !room.could_hold(bytes)) {
                ++counters.dropped;
                note_full(bytes, room);
                return taken;
            }
            const std::size_t count = rule == queue_limit::all_waiting ? queue.size() : 1;
            counters.dropped += count;
            give_way(queue, count, displaced);
        }
    }

    template <class Frame>
    static void give_way(std::deque<Frame>& queue, std::size_t count, std::vector<Frame>& displaced) {
        for (std::size_t i = 0; i < count; ++i, queue.pop_front()) {
            displaced.push_back(std::move(queue.front()));
            displaced.back().charge().release();
        }
    }

    /// The caller holds `mutex_`.
    template <class Frame>
    bool is_closed(const std::deque<Frame>&) const {
        return std::is_same_v<Frame, video_frame> && video_closed_;
    }

    /// Logs the first frame that finds no room, and the first that the reserve could promise none, then counts them.
    /// The caller holds `mutex_`.
    void note_full(std::size_t bytes, const host_room& room);

    capture_signal& signal_;
    // These outlive the frames that hold some of them.
    host_room video_room_{least_waiting_frame_bytes, std::numeric_limits<std::size_t>::max()};
    host_room audio_room_{least_waiting_frame_bytes, std::numeric_limits<std::size_t>::max()};
    host_room text_room_{most_waiting_text_bytes, most_waiting_text_bytes};
    std::size_t refused_for_room_ = 0;    // guarded by `mutex_`
    bool told_short_of_promise_ = false;  // guarded by `mutex_`

    mutable std::mutex mutex_;  // guards what follows
    std::deque<video_frame> video_;
    std::deque<audio_frame> audio_;
    std::deque<metadata_frame> metadata_;
    source_status status_;
    bool status_changed_ = true;
    bool video_closed_ = false;
};

}  // namespace qel::reference::recv
