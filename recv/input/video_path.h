#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "codecs/compressed_stream_state.h"
#include "recv/frames/owned_frame.h"
#include "recv/input/timestamp_repair.h"
#include "recv/input/video_decoder.h"
#include "recv/receiver_options.h"
#include "wire/info_blocks.h"

namespace qel::reference::recv {

/// Turns video messages into the host's frames: passed through, or decoded straight into the host's buffer with fields
/// woven and smoothed as it asked. One thread decodes; any may set the decoder options.
class recv_video_path {
public:
    using frame_sink = std::function<void(video_frame)>;
    /// Room for a decoded picture of so many bytes before it is made; without it the picture is not handed on.
    using room_finder = std::function<host_charge(std::size_t bytes)>;
    /// Told of each picture that is refused before it is decoded, as larger than any that a receiver decodes.
    using refusal_sink = std::function<void(const video_record& format)>;

    /// Without `room`, a picture takes its room when it is handed on. `dropped` counts each frame that arrived and is
    /// given up here, once: undecodable, refused, without a buffer, or a field without its partner; those that `room`
    /// has no room for it counts itself.
    recv_video_path(video_allocator& allocator, const receiver_options& options, frame_sink sink,
                    room_finder room = nullptr, refusal_sink refuse = nullptr,
                    std::atomic<std::int64_t>* dropped = nullptr)
        : allocator_(allocator),
          options_(options),
          sink_(std::move(sink)),
          room_(std::move(room)),
          refuse_(std::move(refuse)),
          dropped_(dropped) {}

    /// Hands the message's frames, if any, to the sink. False when the stream can't go on without a key frame.
    bool decode(const wire::stream_message& message);

    /// Takes effect at the next frame.
    void set_decoder_options(decoder_options wanted);

    /// Hands the sink the pictures that the decoder holds back, as for reordering, and lets it go: the stream has
    /// ended.
    void end_stream();

private:
    using descriptor = codecs::video_frame_descriptor;

    void pass_through(const descriptor& frame, const wire::video_info& info, wire::byte_range payload);
    void decode_pictures(const descriptor& frame, wire::byte_range payload);
    void refuse(const video_record& format);
    void give_up() const;
    void let_held_field_go();
    void update_decoder();
    void hand_on_pending();
    void let_decoder_go();
    std::uint32_t host_layout() const;

    // Each of these takes the pending picture from the decoder.
    void fetch_whole(const video_record& format);
    void fetch_first_field(const video_record& format);
    void fetch_second_field(const video_record& format);
    void fetch_into_scratch(const video_record& format);
    video_frame make_frame(const video_record& format);
    bool fetch(std::uint32_t layout, std::uint8_t* destination, std::ptrdiff_t line_step);

    void hand_on(video_frame frame);

    video_allocator& allocator_;
    const receiver_options options_;
    const frame_sink sink_;
    const room_finder room_;
    const refusal_sink refuse_;
    std::atomic<std::int64_t>* const dropped_;

    codecs::compressed_stream_state stream_;
    std::optional<video_decoder> decoder_;
    std::uint32_t stream_code_ = 0;  // of the frames that the decoder takes
    std::string metadata_;           // the terminated text that the submitted frame points to
    descriptor pending_;
    video_frame held_field_;
    bool first_field_given_up_ = false;  // and counted: its partner is not counted again
    std::unique_ptr<std::uint8_t[]> scratch_;
    std::int32_t scratch_size_ = 0;
    timestamp_repair timestamps_;

    std::mutex wanted_mutex_;
    decoder_options wanted_;
};

}  // namespace qel::reference::recv
