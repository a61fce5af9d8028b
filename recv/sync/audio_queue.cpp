/*
 * Treats a row of audio blocks as one run of samples that is read from the front. Both take and
 * drop split their request at block borders and pass the pieces to consume, which keeps the total,
 * the read offset and the front block's times in agreement.
 */
#include "recv/sync/audio_queue.h"

#include "core/time_arithmetic.h"
#include "recv/sync/media_period.h"

namespace qel::reference::recv {

void audio_queue::push(pooled_audio block) {
    // Without empty blocks in the queue, each piece taken or dropped makes progress.
    if (block.record.sample_count == 0) return;
    blocks_.push_back(std::move(block));
    samples_ += blocks_.back().record.sample_count;
}

void audio_queue::take(pooled_audio& out, bool swap_metadata) {
    for (int done = 0; done < out.record.sample_count;) {
        const int count = std::min(out.record.sample_count - done, left_in_front());
        for (int channel = 0; channel < out.record.channel_count; ++channel)
            std::copy_n(blocks_.front().plane(channel).data() + front_offset_, count, out.plane(channel).data() + done);
        // This comes before consume, which may remove the front block.
        if (swap_metadata) std::swap(out.record.metadata, front().metadata);
        consume(count);
        done += count;
    }
}

void audio_queue::drop(std::int64_t count) {
    while (count > 0) {
        const int piece = static_cast<int>(std::min<std::int64_t>(count, left_in_front()));
        consume(piece);
        count -= piece;
    }
}

void audio_queue::consume(int count) {
    samples_ -= count;
    front_offset_ += count;
    if (left_in_front() == 0) {
        blocks_.pop_front();
        front_offset_ = 0;
        return;
    }
    // 480 samples at 48 kHz move both times on by 100,000 units.
    const std::int64_t elapsed = media_period{count, front().sample_rate}.in_100ns();
    front().timecode = lib::saturating_add(front().timecode, elapsed);
    front().timestamp = lib::saturating_add(front().timestamp, elapsed);
}

}  // namespace qel::reference::recv
