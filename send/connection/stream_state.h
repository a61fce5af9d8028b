#pragma once

#include <cstdint>

#include "send/callbacks.h"
#include "wire/info_blocks.h"
#include "wire/transport.h"

namespace qel::reference::send {

/// Whether a receiver takes video or audio, and by which way.
struct stream_route {
    bool enabled = false;
    wire::transport_kind via = wire::transport_kind::single_tcp;
    std::uint16_t port = 0;
    std::uint32_t id = 0;

    /// While its transport is being built the stream is withheld: a message on the control connection would make the
    /// receiver close the endpoint that the transport is connecting to.
    bool opening = false;

    bool is_flowing() const { return enabled && !opening; }
    bool is_multicast() const { return via == wire::transport_kind::udp_multicast; }
};

/// What one receiver has asked for and what it can decode.
struct stream_state {
    // The newest message versions that it reads.
    int video_level = 1;
    int audio_level = 1;
    int metadata_level = 1;

    int sdk_number = 0;  // 6.1.1 is 60101
    vorq_features accepted{};

    stream_route video{};
    stream_route audio{};
    bool metadata_enabled = true;

    wire::video_quality quality = wire::video_quality::high;
    std::int64_t quality_timestamp = 0;
    bool keyframe_pending = false;
    bool resend_wanted = false;  // no frame has come since it chose its quality

    send::tally tally{};

    bool wants_high_quality() const { return quality == wire::video_quality::high; }
};

}  // namespace qel::reference::send
