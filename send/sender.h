#pragma once

#include <string>

#include "send/announcement.h"
#include "send/server/server.h"
#include "send/video/compressed_video.h"
#include "send/video/standard_layout.h"
#include "send/video/video_encoder.h"

namespace qel::reference::send {

/// A source on the network: it turns frames into messages, once for all receivers, and owns the server that hands them
/// out. Any thread may call it. The send functions return when the frame is queued, and drop what they can't send.
class sender final : private server::callbacks {
public:
    /// `owner` must outlive it. Throws when it can't listen.
    sender(const config::configuration& settings, const std::string& source_name, const char* groups, bool is_routing,
           reference::send::callbacks& owner);
    ~sender();

    /// "MACHINE (source)".
    const std::string& name() const { return full_name_; }

    send::server& server() { return server_; }

    void send_video(const video_frame& frame, const char* metadata);

    /// Without an `owner` that keeps the host's memory alive, the frame is copied.
    void send_compressed_video(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner);

    /// The frame has valid counts.
    void send_audio(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter);

    /// The text is well-formed.
    void send_metadata(const char* text, std::int64_t timecode);

private:
    void set_encoder_flags(vorq_features allowed) override { encoder_.set_allowed_features(allowed); }
    void trim_pools() override;
    buffer_pack in_standard_layout(const buffer_pack& pack) override { return standard_layout_.remake(pack); }

    void trace_video(const char* path, const video_frame& frame) const;

    const std::shared_ptr<config::logger> log_;
    const std::string full_name_;
    const copy_policy copy_policy_;

    // The server, and so every message, goes before these.
    memory::allocator low_video_pool_;
    memory::allocator high_video_pool_;
    memory::allocator audio_pool_;

    video_encoder encoder_;
    const standard_layout standard_layout_;
    send::server server_;
    announcement announcement_;
};

}  // namespace qel::reference::send
