#pragma once

#include <cstdint>

#include "codecs/frame_descriptor.h"

namespace Processing::QEL::Codecs {

/// Decides which frames of a received video stream can be decoded. A new format starts at a key frame, and an
/// inter-coded stream stops at a lost frame until the next key frame. Serves one thread at a time.
class compressed_stream_state {
public:
    /// False also for a format that no stream may have, and for a frame whose header is cut off or lies.
    bool accept(const video_frame_descriptor& descriptor, buffer_view frame);

    void reset() { *this = {}; }

private:
    /// Follows the sequence numbers; true when the frame breaks the stream.
    bool check_frame_sequence(const video_frame_descriptor& descriptor, buffer_view frame);

    video_frame_descriptor format_;
    std::uint16_t sequence_ = 0;
};

}  // namespace Processing::QEL::Codecs
