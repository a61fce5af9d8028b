#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "recv/frames/capture_signal.h"
#include "recv/frames/owned_frame.h"
#include "recv/frames/source_status.h"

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
class receiver_output {
public:
    explicit receiver_output(capture_signal& signal) : signal_(signal) {}

    /// False when it was this frame that had to give way. Drops are counted.
    bool push(video_frame frame, queue_limit limit) { return push_to(video_, video_counters, frame, limit); }
    bool push(audio_frame frame, queue_limit limit) { return push_to(audio_, audio_counters, frame, limit); }
    bool push(metadata_frame frame, queue_limit limit) { return push_to(metadata_, metadata_counters, frame, limit); }

    /// Discards the waiting frames without counting them.
    void flush();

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
    bool push_to(std::deque<Frame>& queue, frame_counters& counters, Frame& frame, queue_limit limit) {
        std::vector<Frame> displaced;
        {
            const std::scoped_lock lock(mutex_);
            if (queue.size() >= limit.frames) {
                const std::size_t count = limit.on_overflow == queue_limit::all_waiting ? queue.size() : 1;
                counters.dropped += count;
                if (limit.on_overflow == queue_limit::newest) return false;
                for (; displaced.size() < count; queue.pop_front()) displaced.push_back(std::move(queue.front()));
            }
            queue.push_back(std::move(frame));
        }
        signal_.interrupt_capture();
        return true;
    }

    capture_signal& signal_;

    mutable std::mutex mutex_;  // guards what follows
    std::deque<video_frame> video_;
    std::deque<audio_frame> audio_;
    std::deque<metadata_frame> metadata_;
    source_status status_;
    bool status_changed_ = true;
};

}  // namespace qel::reference::recv
