#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec_interface.h"

namespace Processing::QEL::Codecs {

/// The only codec flag with a meaning: video may be decoded by FFmpeg. AAC needs no permission.
inline constexpr std::uint64_t allow_ffmpeg = 4;

/// Whether an uncompressed picture whose metadata asks for it gets a Vorq compressor. The compressor has to trust the
/// picture's size, so it is never allowed for frames from a peer.
enum class compression { forbidden, allowed };

/// The codec for the stream that begins with `first`; null when none serves its format. The frame's bytes have no say,
/// so a corrupt first frame can't cost a stream its codec.
std::unique_ptr<codec_interface::audio> create_audio_codec(const audio_frame_descriptor& first);
std::unique_ptr<codec_interface::video> create_video_codec(const video_frame_descriptor& first, std::uint64_t flags,
                                                           compression compressing = compression::forbidden);

}  // namespace Processing::QEL::Codecs
