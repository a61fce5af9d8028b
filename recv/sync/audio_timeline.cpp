/*
 * Places incoming audio on a smoothed clock and cuts out the samples that belong to a video frame.
 * A pushed block gets its time from next_audio_time_, while next_span runs a separate clock for
 * video. Then cut turns the span's distance from the oldest queued sample into sample positions,
 * and deliver drops what lies before them and copies the rest out. A change of format empties the
 * queue, so positions can be counted at one rate.
 */
#include "recv/sync/audio_timeline.h"

#include <cstdlib>

#include "core/singleton.h"
#include "core/time_arithmetic.h"
#include "recv/sync/media_period.h"

namespace qel::reference::recv {
namespace {

using lib::saturating_add;
using lib::saturating_subtract;

constexpr std::int64_t units_per_second = lib::duration_100ns::period::den;
constexpr std::int64_t tolerance = 2 * units_per_second / 1000;

// One pool serves all timelines and is not destroyed at exit, so audio can be given back after its
// timeline is gone.
memory::allocator& pool() {
    static lib::never_destroyed<memory::allocator> instance;
    return *instance;
}

/// The expected time, pulled a little towards the actual one; nothing when the two are more than `reach` apart.
std::optional<std::int64_t> smoothed(std::int64_t expected, std::int64_t actual, std::int64_t reach) {
    constexpr std::int64_t inertia = 1024;
    const std::int64_t error = saturating_subtract(actual, expected);
    if (error > reach || error < -reach) return std::nullopt;
    // An error of 10,240 units, about 1 ms, moves the time by 10 units, so jitter in the
    // timestamps hardly shows.
    return expected + (error + inertia / 2) / inertia;
}

}  // namespace

void audio_timeline::push(const QELlib_audio_frame_v2_t& frame) {
    if (frame.sample_rate <= 0 || frame.channel_count <= 0 || frame.sample_count <= 0 ||
        !fits_audio_record(frame.channel_count, frame.sample_count))
        return;
    const std::int64_t duration = media_period{frame.sample_count, frame.sample_rate}.in_100ns();
    // A frame within its own length of the expected time continues the clock; a greater jump
    // restarts the clock at the frame's timestamp. For 480 samples at 48 kHz that reach is 100,000
    // units.
    const std::int64_t time = smoothed(next_audio_time_, frame.timestamp, duration).value_or(frame.timestamp);
    next_audio_time_ = saturating_add(time, duration);

    if (frame.sample_rate != sample_rate_ || frame.channel_count != channels_) queue_.clear();
    sample_rate_ = frame.sample_rate;
    channels_ = frame.channel_count;
    // One second, or less when many channels share the sample budget. Whole blocks go before the
    // new one is added, so the queue may exceed the limit by that block.
    const std::int64_t limit = std::min<std::int64_t>(sample_rate_, most_buffered_samples / channels_);
    while (queue_.samples() > limit) queue_.drop_oldest_block();

    pooled_audio block(pool(), sample_rate_, channels_, frame.sample_count);
    for (int channel = 0; channel < channels_; ++channel)
        std::ranges::copy(plane_of(frame, channel), block.plane(channel).begin());
    block.record.timestamp = time;
    block.record.timecode = frame.timecode;
    if (frame.metadata && *frame.metadata) block.set_metadata(frame.metadata);
    queue_.push(std::move(block));
}

// With the rate at 0, check_format answers that there is no audio stream until the next push.
void audio_timeline::forget_format() {
    sample_rate_ = channels_ = 0;
    queue_.clear();
}

audio_timeline::video_span audio_timeline::next_span(std::int64_t timestamp, std::int64_t duration) {
    const std::optional<std::int64_t> in_step = smoothed(next_video_time_, timestamp, duration - 1);
    // A frame in step starts exactly where the last span ended, so spans neither overlap nor leave
    // gaps; the correction goes into the end. With 1,000,000 expected, a timestamp of 1,010,240
    // and a duration of 400,000, the span is 1,000,000 to 1,400,010.
    const std::int64_t start = in_step ? next_video_time_ : timestamp;
    next_video_time_ = saturating_add(in_step.value_or(timestamp), duration);
    return {start, next_video_time_, timestamp};
}

std::optional<audio_timeline::answer> audio_timeline::cut(const video_span& span, request wanted) {
    if (const auto refusal = check_format(wanted)) return refusal;
    if (queue_.empty()) return std::nullopt;

    const std::int64_t oldest = queue_.front().timestamp;
    const std::int64_t lead = saturating_subtract(span.start, oldest);
    // A lead of up to 2 ms counts as none, so small differences between the clocks drop no
    // samples.
    const std::optional<std::int64_t> skip = lead > tolerance ? samples_in(lead) : 0;
    std::optional<std::int64_t> stop = samples_in(saturating_subtract(span.end, oldest));
    // Audio that begins more than 2 ms after the span cannot be completed by waiting, so this is a
    // failure and not an empty answer.
    if (lead < -tolerance || !skip || !stop || *stop < *skip) return failure(QELlib_avsync_result_no_samples);

    // The host gets the count it asked for if the span is within 2 ms of it, which is 96 samples
    // at 48 kHz: a request for 1,600 also accepts a span of 1,602.
    const bool count_fits = wanted.samples > 0 && std::abs(*stop - *skip - wanted.samples) <= samples_in(tolerance);
    if (count_fits) stop = *skip + wanted.samples;
    // The span reaches past what is queued, so the caller may try again after another push.
    if (*skip >= queue_.samples() || *stop > queue_.samples()) return std::nullopt;

    // Read before deliver, which may remove the front block. It keeps the source's distance
    // between timecode and timestamp when the video's timestamp replaces the audio's.
    const std::int64_t timecode_offset = saturating_subtract(queue_.front().timecode, oldest);
    answer delivered{
        wanted.samples > 0 && !count_fits ? QELlib_avsync_result_success_other_count : QELlib_avsync_result_success,
        deliver(*skip, *stop - *skip)};
    delivered.audio.timestamp = span.timestamp;
    delivered.audio.timecode = saturating_add(span.timestamp, timecode_offset);
    return delivered;
}

audio_timeline::answer audio_timeline::cut_oldest(request wanted) {
    if (const auto refusal = check_format(wanted)) return *refusal;
    if (queue_.empty()) return failure(QELlib_avsync_result_no_samples);
    const bool takes_all = wanted.samples <= 0 || wanted.samples > queue_.samples();
    return {QELlib_avsync_result_success, deliver(0, takes_all ? queue_.samples() : wanted.samples)};
}

audio_timeline::answer audio_timeline::failure(QELlib_avsync_result_e result) const {
    answer failed{result, {}};
    failed.audio.sample_rate = sample_rate_;
    failed.audio.channel_count = channels_;
    return failed;
}

void audio_timeline::free(const QELlib_audio_frame_v2_t& audio) { release_audio(pool(), audio); }

std::optional<audio_timeline::answer> audio_timeline::check_format(request wanted) const {
    if (sample_rate_ == 0) return failure(QELlib_avsync_result_no_audio_stream);
    if (wanted.sample_rate != 0 && wanted.sample_rate != sample_rate_)
        return failure(QELlib_avsync_result_other_sample_rate);
    return std::nullopt;
}

/// Nothing when the count overflows.
std::optional<std::int64_t> audio_timeline::samples_in(std::int64_t duration) const {
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(duration, sample_rate_, &scaled)) return std::nullopt;
    // Adding half a second's units rounds to the nearest sample: 333,667 units at 48 kHz are
    // 1,601.6 samples and give 1,602.
    return saturating_add(scaled, units_per_second / 2) / units_per_second;
}

/// The times and the metadata are those of the oldest block, skipped or not.
QELlib_audio_frame_v2_t audio_timeline::deliver(std::int64_t skip, std::int64_t count) {
    if (!fits_audio_record(channels_, count)) throw std::bad_alloc();
    pooled_audio out(pool(), sample_rate_, channels_, static_cast<int>(count));
    out.record.timestamp = queue_.front().timestamp;
    out.record.timecode = queue_.front().timecode;
    // Moved out before drop can remove the block, and set to null there so that one record owns
    // it.
    out.record.metadata = std::exchange(queue_.front().metadata, nullptr);
    queue_.drop(skip);
    queue_.take(out, false);
    return out.release();
}

}  // namespace qel::reference::recv
