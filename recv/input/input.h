#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>

#include "core/threads/looping_thread.h"
#include "recv/input/audio_path.h"
#include "recv/input/received_status.h"
#include "recv/input/video_packet_queue.h"
#include "recv/input/video_path.h"
#include "recv/recv_settings.h"

namespace qel::reference::recv {

/// Takes a native receiver's messages from the network threads, which it never keeps waiting, and makes frames of them:
/// video on "qelr:video", audio and metadata on "qelr:audio". Its queues overflow by dropping, in messages and in the
/// bytes of the handle's room and of the sender's share, which a message holds until it has been decoded.
class input {
public:
    /// Called with no lock of the input held.
    class owner {
    public:
        // On any thread.
        virtual bool is_routed() const = 0;
        virtual void request_keyframe() = 0;

        // On "qelr:audio".
        virtual void on_routing(const source_target& target) = 0;
        virtual void set_failover(const source_target& target) = 0;
        virtual void on_multicast_announcement(const multicast_announcement& groups) = 0;

    protected:
        ~owner() = default;
    };

    input(owner& receiver, recv_settings& settings, receiver_output& output, int failover_depth);

    void dispatch_packet(const wire::message_ptr& message);

    /// The connection has ended: the messages that came before are decoded, then the pictures that the decoder holds
    /// back follow, and all wait for the host, in order, until it captures them, `flush` discards them or they have
    /// waited long enough. Forgets the sender's version.
    void end_stream();

    /// Discards all messages and frames that wait, and forgets the sender's version: a new connection starts. What the
    /// decoder still holds of the old stream is let go unseen, so that the host never sees a stream's pictures after a
    /// gap.
    void flush();

    /// The messages that follow come over a link to a sender whose address has `sender` for its share.
    void begin_link(std::shared_ptr<memory::budget_share> sender);

    std::uint16_t sender_version() const { return status_.sender_version(); }
    void configure_decoder(decoder_options options) { video_path_.set_decoder_options(std::move(options)); }

private:
    void queue_video(const wire::message_ptr& message);
    void queue_for_audio_thread(const wire::message_ptr& message, message_queue& queue, frame_counters& counters);

    /// Logs the first message that finds no room in the share, then counts them.
    void note_refused_for_room(const wire::stream_message& message);

    /// Logs the first picture that is larger than any that a receiver decodes; the video path counts them.
    void refuse_picture(const video_record& format);

    void serve_video(const std::stop_token& stop);
    void output_video(video_frame frame);
    void request_keyframe();

    void serve_audio_and_metadata(const std::stop_token& stop);
    void process_metadata(const wire::stream_message& message);

    owner& owner_;
    receiver_output& output_;
    message_room message_room_;  // outlives the messages that hold some of it; changed under both queues' locks
    std::atomic<std::size_t> refused_for_room_ = 0;
    std::size_t refused_as_too_large_ = 0;  // on "qelr:video"

    recv_video_path video_path_;
    bool output_waiting_for_keyframe_ = false;
    recv_audio_path audio_path_;
    received_status status_;

    std::mutex video_lock_;
    std::condition_variable_any video_ready_;
    video_packet_queue video_packets_;
    bool stream_ended_ = false;  // and its end is queued; a connection that fails to start ends nothing more

    std::mutex audio_lock_;
    std::condition_variable_any audio_ready_;
    message_queue audio_packets_{message_room_}, metadata_packets_{message_room_};

    // On "qelr:video": when the last frames of an ended stream are discarded, unless another stream begins first.
    std::optional<std::chrono::steady_clock::time_point> ended_stream_expires_;

    lib::looping_thread audio_thread_, video_thread_;
};

}  // namespace qel::reference::recv
