#pragma once

#include <cstdint>
#include <deque>

#include "recv/sync/planar_audio.h"

namespace qel::reference::recv {

/// Blocks of audio in one format, taken from the front in pieces of any length. Its owner serialises the calls.
class audio_queue {
public:
    /// Of each channel.
    std::int64_t samples() const { return samples_; }
    bool empty() const { return blocks_.empty(); }

    /// The oldest block's record. Its times are those of its first sample that is still queued.
    QELlib_audio_frame_v2_t& front() { return blocks_.front().record; }

    void push(pooled_audio block);

    /// Fills the planes of `out` from the front, which must hold enough. With `swap_metadata`, `out` exchanges its
    /// metadata with each block that it takes from, and so ends with that of the last.
    void take(pooled_audio& out, bool swap_metadata);

    /// Discards samples from the front; at most `samples()`.
    void drop(std::int64_t count);
    void drop_oldest_block() { consume(left_in_front()); }
    void clear() { *this = {}; }

private:
    int left_in_front() const { return blocks_.front().record.sample_count - front_offset_; }
    void consume(int count);

    std::deque<pooled_audio> blocks_;
    std::int64_t samples_ = 0;
    int front_offset_ = 0;
};

}  // namespace qel::reference::recv
