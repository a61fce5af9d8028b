/*
 * Joins a source that delivers audio at its own pace to a host that asks for any amount at any
 * time. A push resamples its frame into the format of the latest capture and queues it; a capture
 * takes from the queue, or gives silence when that is too short. The state connects the two: the
 * first push after a capture measures the queue and sets the rate correction, which later pushes
 * reuse. A queue beyond twice its target means that the host has stopped, and audio is then merely
 * counted until samples are asked for again.
 */
#include "recv/sync/frame_sync_audio.h"

#include <cmath>

#include "core/time_arithmetic.h"
#include "recv/sync/media_period.h"

namespace qel::reference::recv {
namespace {

constexpr double source_frames_in_queue = 0.75;
constexpr double requests_in_queue = 2.1;
constexpr double greatest_correction = 0.01;
constexpr float downmix_gain = 0.707F;

/// Nearly flat around the target, so that jitter leaves the pitch alone, and levelling off at an empty or a doubled
/// queue.
double correction_for(double queued, double target) {
    // The target is above 0 here, as push has already noted a source frame with samples.
    const double x = std::clamp((queued - target) / target, -1.0, 1.0);
    // At 1.1 times the target the correction is about 0.003 %, at 1.5 times 0.32 %, and from twice
    // the target on the full 1 %.
    const double y = 1.5 * x - 0.5 * x * x * x;
    return greatest_correction * y * y * y;
}

int limited_to_int(std::int64_t count) { return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)); }

}  // namespace

QELlib_audio_frame_v2_t frame_sync_audio::empty_record() {
    QELlib_audio_frame_v2_t record{};
    record.sample_rate = 48'000;
    record.channel_count = 2;
    record.timecode = QELlib_send_timecode_synthesize;
    return record;
}

void frame_sync_audio::push(const QELlib_audio_frame_v2_t& frame) {
    if (frame.sample_rate <= 0 || frame.channel_count <= 0 || frame.sample_count <= 0) return;
    const std::scoped_lock lock(mutex_);
    // Noted even while idle, so that a capture that leaves its format open can adopt the source's.
    source_ = {frame.sample_rate, frame.channel_count};
    source_frame_samples_ = frame.sample_count;

    if (state_ != state::idle && queue_.samples() > std::llround(2 * last_target_depth_)) {
        queue_.clear();
        idle_samples_ = 0;
        state_ = state::idle;
    }
    if (state_ == state::idle) {
        // Summed in 64 bits and capped, because a host may leave audio alone for a long time.
        idle_samples_ = limited_to_int(std::int64_t{idle_samples_} + frame.sample_count);
        return;
    }
    // A frame that cannot be converted is dropped here, before the state or the queue changes.
    if (!can_resample(frame)) return;

    // Frames that arrive in a burst keep the correction of the first, so the pitch does not follow
    // the burst.
    if (state_ != state::running) steer_towards_target(frame);
    queue_resampled(frame);
    state_ = state::running;
}

bool frame_sync_audio::can_resample(const QELlib_audio_frame_v2_t& frame) const {
    return frame_sync_resampler::supports(frame.sample_rate, captured_.sample_rate) &&
           frame_sync_resampler::output_bound(frame.sample_count, frame.sample_rate, captured_.sample_rate) <=
               most_buffered_samples / captured_.channels;
}

double frame_sync_audio::target_depth() const {
    const double frame_seconds = source_.sample_rate > 0 ? 1.0 * source_frame_samples_ / source_.sample_rate : 0;
    // With source frames of 480 samples, requests of 1,600 and 48 kHz on both sides, this is the
    // greater of 360 and 3,360.
    return std::max(source_frames_in_queue * frame_seconds * captured_.sample_rate, requests_in_queue * request_size_);
}

void frame_sync_audio::steer_towards_target(const QELlib_audio_frame_v2_t& arriving) {
    const double target = target_depth();
    // An empty queue first gets silence up to the target, timed to end where the arriving frame
    // begins. A lead of 3,360 samples at 48 kHz is 70 ms.
    if (const std::int64_t lead = std::llround(target); queue_.empty() && fits_audio_record(captured_.channels, lead)) {
        pooled_audio silence(pool_, captured_.sample_rate, captured_.channels, static_cast<int>(lead));
        silence.silence();
        const std::int64_t duration = media_period{lead, captured_.sample_rate}.in_100ns();
        silence.record.timecode = lib::saturating_subtract(arriving.timecode, duration);
        silence.record.timestamp = lib::saturating_subtract(arriving.timestamp, duration);
        queue_.push(std::move(silence));
    }
    // Measured after any silence was added, so a freshly filled queue gets next to no correction.
    rate_correction_ = correction_for(static_cast<double>(queue_.samples()), target);
    last_target_depth_ = target;
}

void frame_sync_audio::queue_resampled(const QELlib_audio_frame_v2_t& frame) {
    // A queue that is too long claims a higher input rate and so yields fewer samples: at the full
    // 1 %, 480 samples at 48,000 are read as 48,480 and give about 475.
    const std::int64_t input_rate = std::llround(frame.sample_rate * (1 + rate_correction_));
    const std::int64_t room = frame_sync_resampler::output_bound(frame.sample_count, input_rate, captured_.sample_rate);

    // A resampler that joined the others would be at another position, and now and then give another count.
    const int resampled = std::min(frame.channel_count, captured_.channels);
    if (resampled > std::ssize(resamplers_)) resamplers_.clear();
    resamplers_.resize(static_cast<std::size_t>(resampled));

    pooled_audio block(pool_, captured_.sample_rate, captured_.channels, static_cast<int>(room));
    std::size_t produced = 0;
    for (int channel = 0; channel < resampled; ++channel) {
        frame_sync_resampler& resampler = resamplers_[static_cast<std::size_t>(channel)];
        resampler.set_rates(input_rate, captured_.sample_rate);
        produced = resampler.process(input_for(frame, channel), block.plane(channel));
    }
    // The resamplers run in step, so the last channel's count holds for the others. It replaces
    // the larger room that was reserved.
    block.record.sample_count = static_cast<int>(produced);
    // Mono goes to the first two channels; further channels that the source lacks stay silent.
    for (int channel = resampled; channel < captured_.channels; ++channel) {
        if (channel == 1)
            std::ranges::copy(block.plane(0), block.plane(1).begin());
        else
            std::ranges::fill(block.plane(channel), 0.0F);
    }

    block.record.timecode = frame.timecode;
    block.record.timestamp = frame.timestamp;
    if (frame.metadata) block.set_metadata(frame.metadata);
    queue_.push(std::move(block));
}

std::span<const float> frame_sync_audio::input_for(const QELlib_audio_frame_v2_t& frame, int channel) {
    // A mono capture of a source with more channels mixes the first two and ignores the rest. The
    // mix lives in downmix_ until the next call.
    if (captured_.channels > 1 || frame.channel_count == 1) return plane_of(frame, channel);
    downmix_.resize(static_cast<std::size_t>(frame.sample_count));
    std::ranges::transform(plane_of(frame, 0), plane_of(frame, 1), downmix_.begin(),
                           [](float left, float right) { return (left + right) * downmix_gain; });
    return downmix_;
}

QELlib_audio_frame_v2_t frame_sync_audio::capture(int sample_rate, int channels, int samples) {
    const std::scoped_lock lock(mutex_);
    const format wanted{sample_rate != 0 ? sample_rate : source_.sample_rate,
                        channels != 0 ? channels : source_.channels};
    if (samples <= 0 || wanted.sample_rate <= 0 || wanted.channels <= 0 ||
        !fits_audio_record(wanted.channels, samples)) {
        QELlib_audio_frame_v2_t format_only = empty_record();
        format_only.sample_rate = wanted.sample_rate;
        format_only.channel_count = wanted.channels;
        return format_only;
    }

    // What is queued has the old format, so the host gets silence until a push fills the queue
    // anew.
    if (wanted != captured_) {
        captured_ = wanted;
        queue_.clear();
        state_ = state::restart;
    }
    // Captures without a push between them keep the largest request, so a small one does not
    // shrink the target.
    request_size_ = state_ == state::running ? samples : std::max(request_size_, samples);

    pooled_audio out(pool_, wanted.sample_rate, wanted.channels, samples);
    // An exact match also counts as too short, so a successful capture never empties the queue.
    // The samples of a short queue stay for later.
    if (state_ == state::restart || queue_.samples() <= samples) {
        out.silence();
        state_ = state::restart;
    } else {
        // Read before take, which moves these times on.
        out.record.timecode = queue_.front().timecode;
        out.record.timestamp = queue_.front().timestamp;
        queue_.take(out, true);
        state_ = state::consumed;
    }
    return out.release();
}

int frame_sync_audio::queue_depth() {
    const std::scoped_lock lock(mutex_);
    return state_ == state::idle ? idle_samples_ : limited_to_int(queue_.samples());
}

void frame_sync_audio::trim() {
    const std::scoped_lock lock(mutex_);
    // With 5,000 queued and a target of 3,360 this drops 1,640; below the target the count is
    // negative and drop does nothing.
    queue_.drop(queue_.samples() - std::llround(target_depth()));
    state_ = state::restart;
}

}  // namespace qel::reference::recv
