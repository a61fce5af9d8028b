#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ffmpeg/dynamic_loading.h"
#include "codecs/ffmpeg/picture_room.h"
#include "codecs/frame_descriptor.h"

namespace Processing::QEL::Codecs::details {

/// One decoder of FFmpeg, for audio or video. It opens at the first packet, and anew at a key frame that brings another
/// configuration, which FFmpeg reads only once, or that finds it stalled. Serves one thread at a time.
class ffmpeg_decoder {
public:
    /// What travels beside a packet and comes out again with its frame, however the decoder delays and reorders.
    struct frame_time_entry {
        std::int64_t timecode = 0;
        std::int64_t timestamp = 0;
        float aspect_ratio = 0;
        std::string metadata = {};
    };

    struct packet {
        buffer_view payload;
        buffer_view extradata;  ///< read at key frames only; empty keeps the configuration
        bool keyframe = false;
    };

    enum class outcome { frame, needs_input, failure };

    /// `describe_stream` fills in each context before it is opened. Each context takes its pictures from `pictures`,
    /// which must outlive the decoder, or from FFmpeg's own allocator without it. Throws `std::bad_alloc`.
    ffmpeg_decoder(const ffmpeg_dynamic_loading& av, const AVCodec& codec,
                   std::function<void(AVCodecContext&)> describe_stream, picture_room* pictures = nullptr);
    /// Gives back what its pictures held.
    ~ffmpeg_decoder();
    ffmpeg_decoder(const ffmpeg_decoder&) = delete;
    ffmpeg_decoder& operator=(const ffmpeg_decoder&) = delete;

    /// A refused packet is lost; the decoder stays usable.
    bool send(const packet& input, frame_time_entry times);

    /// Replaces `frame()` by the next one, or by an empty one. Frames that a replaced configuration held back come
    /// first.
    outcome receive();

    /// Has the decoder give up the frames that it holds back, as for reordering, which `receive` then returns. A packet
    /// after it opens the decoder anew.
    void drain();

    const AVFrame& frame() const { return *frame_; }

    /// What was sent with `frame()`; null when that is not known. Its text lives until another frame's takes its place.
    const frame_time_entry* frame_times() const { return times_known_ ? &received_times_ : nullptr; }

private:
    template <class Object>
    struct deleter {
        void (*free)(Object**);
        void operator()(Object* object) const { free(&object); }
    };
    template <class Object>
    using owned = std::unique_ptr<Object, deleter<Object>>;

    /// A context, and the configuration that it borrows.
    struct open_context {
        std::vector<std::uint8_t> padded_extradata;
        owned<AVCodecContext> context;
        std::int64_t first_packet = 0;
        std::int64_t packets_since_frame = 0;
        bool last_was_keyframe = false;

        ~open_context();
        buffer_view extradata() const;

        /// Whether more packets have gone in without a frame coming out than reordering explains.
        bool has_stalled() const;
    };

    struct sent_packet {
        std::int64_t number;
        frame_time_entry times;
    };

    /// `keep_frames` drains the context that it replaces.
    bool open(buffer_view extradata, bool keep_frames);
    bool prepare_for(const packet& input);

    /// Takes over the times of the frame just received.
    outcome received();

    const ffmpeg_dynamic_loading& av_;
    const AVCodec& codec_;
    std::function<void(AVCodecContext&)> describe_stream_;
    picture_room* const pictures_;
    owned<AVPacket> packet_;
    owned<AVFrame> frame_;
    std::unique_ptr<open_context> open_;
    std::unique_ptr<open_context> draining_;  // a replaced context, while it gives up its frames

    std::int64_t packets_sent_ = 0;
    std::deque<sent_packet> in_flight_;  // oldest first
    frame_time_entry received_times_;
    bool times_known_ = false;
};

}  // namespace Processing::QEL::Codecs::details
