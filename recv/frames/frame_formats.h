#pragma once

#include <cstdint>

#include "codecs/frame_descriptor.h"

namespace qel::reference::recv {

/// The form of a compressed code that marks the high- or the low-quality stream. Other codes stay as they are.
std::uint32_t high_quality_code(std::uint32_t code);
std::uint32_t low_quality_code(std::uint32_t code);

/// Whether it is exactly "H264", "HEVC", "A264" or "AEVC".
bool is_h264_or_hevc(std::uint32_t code);

/// Whether a frame of these formats, in either stream, that has its buffer is marked as a key frame.
bool is_marked_keyframe(const QELlib_video_frame_v2_t& frame);

/// The host's record of a picture, without buffer and metadata.
QELlib_video_frame_v2_t record_of(const codecs::video_frame_descriptor& picture);

/// The same for a frame that stays compressed, with the code that tells its stream.
QELlib_video_frame_v2_t compressed_record_of(const codecs::video_frame_descriptor& picture, std::int32_t size);

/// The host's record of audio, without buffer and metadata.
QELlib_audio_frame_v3_t record_of(const codecs::audio_frame_descriptor& audio);

}  // namespace qel::reference::recv
