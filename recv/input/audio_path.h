#pragma once

#include <atomic>
#include <functional>

#include "codecs/codec_holder.h"
#include "recv/frames/owned_frame.h"
#include "recv/input/timestamp_repair.h"
#include "recv/receiver_options.h"
#include "wire/info_blocks.h"

namespace qel::reference::recv {

/// Turns audio messages into the host's frames: passed through, or decoded to planar float. Serves one thread.
class recv_audio_path {
public:
    using frame_sink = std::function<void(audio_frame)>;
    /// Room for a decoded frame of so many bytes before it is made; without it the frame is dropped.
    using room_finder = std::function<host_charge(std::size_t bytes)>;

    /// Without `room`, a frame takes its room when it is handed on. `dropped` counts each frame that arrived and is
    /// given up here, once: impossible, undecodable or without a buffer; those that `room` has no room for it counts
    /// itself.
    recv_audio_path(audio_allocator& allocator, const receiver_options& options, frame_sink sink,
                    room_finder room = nullptr, std::atomic<std::int64_t>* dropped = nullptr)
        : allocator_(allocator), options_(options), sink_(std::move(sink)), room_(std::move(room)), dropped_(dropped) {}

    /// Hands the message's frames, if any, to the sink.
    void decode(const wire::stream_message& message);

private:
    using descriptor = codecs::audio_frame_descriptor;

    void pass_through(const descriptor& frame, const wire::audio_info& info, wire::byte_range payload);
    void decode_frames(const descriptor& frame, const wire::audio_info& info, wire::byte_range payload);
    void hand_on(audio_frame frame);
    audio_frame make_frame(const audio_record& format, std::optional<std::string_view> metadata);
    void give_up() const;

    audio_allocator& allocator_;
    const receiver_options options_;
    const frame_sink sink_;
    const room_finder room_;
    std::atomic<std::int64_t>* const dropped_;

    codecs::audio_codec_holder holder_{codecs::allow_ffmpeg};
    timestamp_repair timestamps_;
};

}  // namespace qel::reference::recv
