#pragma once

#include "core/frame_pacer.h"
#include "core/init.h"
#include "core/unique_name.h"
#include "send/context/quality_controller.h"
#include "send/context/send_clock.h"
#include "send/context/send_status.h"
#include "send/context/video_completion.h"
#include "send/context/video_lanes.h"
#include "send/sender.h"

namespace qel::reference::send {

/// The object behind a send handle. It gives the host's frames their times, paces the host, and passes the frames to
/// its sender in order. Any thread may call it.
class qellib_send_context {
public:
    /// Throws when the name is taken or too long, or no port is free.
    qellib_send_context(const QELlib_send_create_t& settings, const config::configuration& configured, bool is_routing);

    /// Sends the frames that are pending, and returns when every completion function has run.
    ~qellib_send_context();

    const QELlib_source_t& source() const { return source_; }
    send_status& status() { return status_; }
    send::server& server() { return sender_.server(); }
    float bit_rate_scale() const { return bit_rate_scale_; }
    int proposed_quality(bool high_quality) const { return (high_quality ? high_ : low_).quality.proposal(); }

    /// A null frame only waits for those before it.
    void send_video(const QELlib_video_frame_v2_t* record, const QELlib_frame_scatter_t* scatter, bool asynchronous);
    void set_video_completion(video_completion::handler to_call);

    void send_audio(QELlib_audio_frame_v3_t frame, const QELlib_frame_scatter_t* scatter);

    // The texts of these two are well-formed.
    void send_metadata(const QELlib_metadata_frame_t& frame);
    void add_connection_metadata(const QELlib_metadata_frame_t& frame);

private:
    /// Holds the callers of one kind of frame to its rate.
    class pacer {
    public:
        void wait(wire::media_duration period);

    private:
        std::mutex mutex_;
        lib::frame_pacer schedule_;
    };

    struct compressed_stream {
        send_clock clock;
        pacer pace;
        quality_controller quality;
    };

    video_completion::handler completion_handler();
    void time_video(video_frame& frame);
    void transmit(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner);
    std::int64_t metadata_timecode(const QELlib_metadata_frame_t& frame) const;

    const qellib_init init_;
    const strings::unique_name name_;
    const bool paces_video_;
    const bool paces_audio_;
    const float bit_rate_scale_;

    send_clock clock_;  // of uncompressed video, audio and metadata
    pacer video_pacer_;
    pacer audio_pacer_;
    compressed_stream low_;
    compressed_stream high_;

    std::mutex audio_mutex_;  // these two give all receivers the same order
    std::mutex metadata_mutex_;
    std::mutex completion_mutex_;
    video_completion::handler completion_;

    send_status status_;
    sender sender_;
    const QELlib_source_t source_;
    video_lanes lanes_;
};

}  // namespace qel::reference::send

struct QELlib_send_instance_type : qel::reference::send::qellib_send_context {
    using qellib_send_context::qellib_send_context;
};
