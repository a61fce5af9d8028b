/*
 * Carries frames from the host's call to the sender. Video is prepared, held to its rate if the
 * host asked for that, given a timecode and handed as a job to the lane of its kind, which runs
 * transmit on the caller's thread or on a worker. Audio and metadata frames skip the lanes and go
 * out on the caller's thread, each kind under a mutex of its own.
 */
#include "send/context/send_context.h"

#include <stdexcept>

#include "core/text/strings.h"
#include "core/time_arithmetic.h"
#include "send/audio_message.h"
#include "send/host_data.h"

namespace qel::reference::send {
namespace {

strings::unique_name reserve_name(const config::configuration& configured, const char* wanted) {
    strings::unique_name name = strings::make_unique_send_name(configured, wanted);
    if (!name.is_reserved()) throw std::runtime_error("the source name is taken or too long");
    return name;
}

video_lanes::lane lane_of(const video_frame& frame) {
    if (!frame.is_compressed()) return video_lanes::uncompressed;
    return frame.is_high_quality() ? video_lanes::high_quality : video_lanes::low_quality;
}

}  // namespace

// Members are initialised in the order of their declaration, so name_ must stay ahead of sender_,
// which takes the name, and sender_ ahead of source_, which is read from it.
qellib_send_context::qellib_send_context(const QELlib_send_create_t& settings, const config::configuration& configured,
                                         bool is_routing)
    : name_(reserve_name(configured, settings.name)),
      paces_video_(settings.pace_video),
      paces_audio_(settings.pace_audio),
      bit_rate_scale_(vorq_settings::read(configured).scale),
      sender_(configured, name_.name(), settings.groups, is_routing, status_),
      source_{sender_.name().c_str(), nullptr} {}

qellib_send_context::~qellib_send_context() {
    lanes_.flush();
    lib::guarded([this] { server().set_host_tally({}); });
}

void qellib_send_context::send_video(const QELlib_video_frame_v2_t* record, const QELlib_frame_scatter_t* scatter,
                                     bool asynchronous) {
    if (!record) return lanes_.flush();
    // Made before the frame is prepared, so that the host gets its buffer back even if a later
    // step throws.
    video_completion completion(asynchronous ? completion_handler() : video_completion::handler{}, *record);

    video_frame frame = video_frame::prepare(*record, scatter);
    if (const std::optional<bool> slow = status_.on_compressed_frame(frame)) server().set_q_change_slow(*slow);
    time_video(frame);

    const video_lanes::lane lane = lane_of(frame);
    // A job must be copyable and a completion is not, hence the shared pointer. The function runs
    // when the last holder lets go, which for a compressed frame may be the sender rather than the
    // job.
    std::shared_ptr<const void> owner =
        completion ? std::make_shared<video_completion>(std::move(completion)) : nullptr;
    // The metadata is copied because a worker may run the job after this call has returned, when
    // the host's record may be gone.
    lanes_.submit(
        lane,
        [this, prepared = std::move(frame), metadata = std::string(strings::view_of(record->metadata)),
         held = std::move(owner)] { transmit(prepared, metadata.c_str(), held); },
        asynchronous);
}

void qellib_send_context::set_video_completion(video_completion::handler to_call) {
    const std::scoped_lock lock(completion_mutex_);
    completion_ = to_call;
}

void qellib_send_context::send_audio(QELlib_audio_frame_v3_t frame, const QELlib_frame_scatter_t* scatter) {
    if (!has_valid_counts(frame)) return;
    frame.timestamp = resolve_timestamp(frame.timestamp);
    // The period is a fraction of a second: 1600 samples at 48000 a second make 1/30. The wait
    // comes before the stamp, so that a synthesised timecode tells when the frame goes out, not
    // when the host called.
    if (paces_audio_) audio_pacer_.wait({frame.sample_count, frame.sample_rate});
    frame.timecode =
        clock_.stamp(send_clock::media::audio, frame.timecode, lib::duration_of(frame.sample_count, frame.sample_rate));

    const std::scoped_lock lock(audio_mutex_);
    sender_.send_audio(frame, scatter);
}

void qellib_send_context::send_metadata(const QELlib_metadata_frame_t& frame) {
    const std::scoped_lock lock(metadata_mutex_);
    sender_.send_metadata(frame.data, metadata_timecode(frame));
}

void qellib_send_context::add_connection_metadata(const QELlib_metadata_frame_t& frame) {
    server().add_connection_metadata(frame.data, metadata_timecode(frame));
}

// The mutex stays held during the wait, so threads that send the same kind of frame share one rate
// instead of each having it in full.
void qellib_send_context::pacer::wait(wire::media_duration period) {
    const std::scoped_lock lock(mutex_);
    schedule_.wait(static_cast<std::uint32_t>(period.numerator), static_cast<std::uint32_t>(period.denominator));
}

video_completion::handler qellib_send_context::completion_handler() {
    const std::scoped_lock lock(completion_mutex_);
    return completion_;
}

// Each compressed stream has a clock of its own because both may carry a frame for the same
// moment. On a shared clock the second would find that time taken and be put 15/16 of a duration
// later.
void qellib_send_context::time_video(video_frame& frame) {
    compressed_stream& stream = frame.is_high_quality() ? high_ : low_;
    if (paces_video_) (frame.is_compressed() ? stream.pace : video_pacer_).wait(frame.period());
    send_clock& clock = frame.is_compressed() ? stream.clock : clock_;
    frame.info.timecode = clock.stamp(send_clock::media::video, frame.info.timecode, frame.duration());
}

void qellib_send_context::transmit(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner) {
    if (!frame.is_compressed()) return sender_.send_video(frame, metadata);
    if (frame.layout == colorspace_type::vorq)
        (frame.is_high_quality() ? high_ : low_).quality.update(frame, bit_rate_scale_);
    sender_.send_compressed_video(frame, metadata, std::move(owner));
}

// A given timecode is used as it stands and, unlike one on video or audio, doesn't set the clock.
std::int64_t qellib_send_context::metadata_timecode(const QELlib_metadata_frame_t& frame) const {
    return frame.timecode == QELlib_send_timecode_synthesize ? clock_.metadata_timecode() : frame.timecode;
}

}  // namespace qel::reference::send
