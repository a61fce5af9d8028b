#pragma once

#include <atomic>
#include <mutex>

#include "QELlib_plugin.h"
#include "recv/abstract_receiver.h"
#include "recv/recv_settings.h"

namespace qel::reference::recv {

/// Serves a source through a plug-in, which delivers on threads of its own into buffers that it gets from here.
class receiver_plugin final : public abstract_receiver, private QEL_recv_callbacks {
public:
    receiver_plugin(recv_settings& settings, const source_target& source);
    ~receiver_plugin() override;

    /// Whether no plug-in took the source.
    bool has_failed() const { return instance_ == nullptr; }

    std::shared_ptr<receiver_output> output() const override { return output_; }
    bool is_connected() const override { return connected_; }
    bool send_metadata(std::string_view text, std::int64_t timecode) override;
    void announce_choices() override;

private:
    using recv_instance = QEL_plugin_interface_v2::recv_interface::recv_instance;

    video_record* alloc_video(const video_descriptor& frame, std::uint32_t* code, std::int32_t* line_stride,
                              std::uint8_t** data) override;
    audio_record* alloc_audio(const audio_descriptor& frame, std::uint32_t* code, std::int32_t* channel_stride,
                              std::uint8_t** data) override;
    char* alloc_metadata(const metadata_descriptor& frame, char** text) override;
    void on_video(video_record* handle, bool discard, const video_descriptor& frame) override;
    void on_audio(audio_record* handle, bool discard, const audio_descriptor& frame) override;
    void on_metadata(char* text, bool discard, const metadata_descriptor& frame) override;
    void on_connection(bool connected) override;

    void queue_compressed_video(video_frame frame);

    recv_settings& settings_;
    const source_target source_;
    const std::shared_ptr<receiver_output> output_;

    std::atomic<std::uint16_t> video_sequence_ = 0, audio_sequence_ = 0;
    std::atomic<bool> waiting_for_keyframe_ = false;
    std::atomic<bool> connected_ = false;

    /// Held while the plug-in is told anything. Recursive, since it may report a connection from within such a call.
    std::recursive_mutex send_mutex_;
    recv_instance* instance_ = nullptr;       // null until `create` has returned
    std::optional<host_choices::told> told_;  // nothing until the connection is greeted
};

}  // namespace qel::reference::recv
