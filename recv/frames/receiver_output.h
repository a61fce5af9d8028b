#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core/memory/peer_budget.h"
#include "recv/frames/capture_signal.h"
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
/// The frames that wait hold bytes of a share of the peers' budget, so a sender can't make the host's queues hold more
/// than `most_waiting_frame_bytes` of video and audio and `most_waiting_text_bytes` of metadata, however few bytes it
/// sends for each frame. Beyond the share the queue's rule for a full queue decides which frame gives way. Metadata has
/// a share of its own, so that texts that a host never captures can't crowd out its pictures.
class receiver_output {
public:
    /// A share that holds three 3840 x 2160 pictures in UYVY, one in any layout, and every frame of real audio.
    static constexpr std::size_t most_waiting_frame_bytes = memory::peer_share_bytes;
    /// The longest text that a sender may send, with room beside it for the texts of real senders.
    static constexpr std::size_t most_waiting_text_bytes = wire::max_text_size + (std::size_t{4} << 20);

    explicit receiver_output(capture_signal& signal) : signal_(signal) {}

    /// False when it was this frame that had to give way. Drops are counted. A frame that holds no room yet takes it.
    bool push(video_frame frame, queue_limit limit) {
        return push_to(video_, video_counters, frame, limit, waiting_bytes_);
    }
    bool push(audio_frame frame, queue_limit limit) {
        return push_to(audio_, audio_counters, frame, limit, waiting_bytes_);
    }
    bool push(metadata_frame frame, queue_limit limit) {
        return push_to(metadata_, metadata_counters, frame, limit, waiting_text_bytes_);
    }

    /// Room for a frame of `bytes` that is about to be made, so that it is within the share while it is decoded. Older
    /// frames of its kind give way as `rule` allows; the room is empty when there is none, and the frame is dropped
    /// and counted.
    memory::budget_charge room_for_video(std::size_t bytes, queue_limit::drop rule) {
        return room_in(video_, video_counters, bytes, rule, waiting_bytes_);
    }
    memory::budget_charge room_for_audio(std::size_t bytes, queue_limit::drop rule) {
        return room_in(audio_, audio_counters, bytes, rule, waiting_bytes_);
    }
    memory::budget_charge room_for_metadata(std::size_t bytes, queue_limit::drop rule) {
        return room_in(metadata_, metadata_counters, bytes, rule, waiting_text_bytes_);
    }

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
    bool push_to(std::deque<Frame>& queue, frame_counters& counters, Frame& frame, queue_limit limit,
                 memory::budget_share& share) {
        std::vector<Frame> displaced;
        {
            const std::scoped_lock lock(mutex_);
            if (queue.size() >= limit.frames) {
                const std::size_t count = limit.on_overflow == queue_limit::all_waiting ? queue.size() : 1;
                counters.dropped += count;
                if (limit.on_overflow == queue_limit::newest) return false;
                give_way(queue, count, displaced);
            }
            if (!frame.charge()) {
                frame.charge() = make_room(queue, counters, frame.bytes(), limit.on_overflow, share, displaced);
                if (!frame.charge()) return false;
            }
            queue.push_back(std::move(frame));
        }
        signal_.interrupt_capture();
        return true;
    }

    template <class Frame>
    memory::budget_charge room_in(std::deque<Frame>& queue, frame_counters& counters, std::size_t bytes,
                                  queue_limit::drop rule, memory::budget_share& share) {
        std::vector<Frame> displaced;
        const std::scoped_lock lock(mutex_);
        return make_room(queue, counters, bytes, rule, share, displaced);
    }

    /// The caller holds `mutex_` and frees what was displaced after it lets go.
    template <class Frame>
    memory::budget_charge make_room(std::deque<Frame>& queue, frame_counters& counters, std::size_t bytes,
                                    queue_limit::drop rule, memory::budget_share& share,
                                    std::vector<Frame>& displaced) {
        for (;;) {
            memory::budget_charge room(share, bytes);
            if (room) return room;
            if (rule == queue_limit::newest || queue.empty() || bytes > share.most()) {
                ++counters.dropped;
                note_full(bytes, share);
                return room;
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

    /// Logs the first frame that finds no room, then counts them.
    void note_full(std::size_t bytes, const memory::budget_share& share);

    capture_signal& signal_;
    // These outlive the frames that hold some of them.
    memory::budget_share waiting_bytes_{most_waiting_frame_bytes};
    memory::budget_share waiting_text_bytes_{most_waiting_text_bytes};
    std::size_t refused_for_room_ = 0;  // guarded by `mutex_`

    mutable std::mutex mutex_;  // guards what follows
    std::deque<video_frame> video_;
    std::deque<audio_frame> audio_;
    std::deque<metadata_frame> metadata_;
    source_status status_;
    bool status_changed_ = true;
};

}  // namespace qel::reference::recv
