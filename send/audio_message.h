#pragma once

#include "QELlib.h"
#include "wire/stream_message.h"

namespace qel::reference::send {

/// Whether a frame's counts and rate can describe any audio. A frame without samples can.
inline bool has_valid_counts(const QELlib_audio_frame_v3_t& frame) {
    return frame.sample_rate > 0 && frame.channel_count > 0 && frame.sample_count >= 0;
}

/// The message for a frame that has valid counts, with a copy of its data in `pool`. Null for a frame that receivers
/// could not play.
///
/// Opus and AAC travel as they are. Floats become "fowt": each channel's peak as a float, then the 16-bit samples of
/// the channels that are not silent, interleaved and scaled so that the peak is 32767.
wire::message_ptr make_audio_message(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter,
                                     memory::allocator& pool);

}  // namespace qel::reference::send
