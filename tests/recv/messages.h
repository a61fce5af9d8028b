#pragma once

#include "tests/codecs/frames.h"
#include "wire/info_blocks.h"

// Messages as a sender would make them.
namespace test {

wire::message_ptr video_message(const wire::video_info& info, const bytes& payload, std::uint16_t version = 0);
wire::message_ptr audio_message(const wire::audio_info& info, const bytes& payload);
wire::message_ptr text_message(std::string_view text, std::int64_t timecode = 0);

/// A message of any shape, with an info block of zeros.
wire::message_ptr odd_message(wire::message_type type, std::uint32_t info_size, const bytes& payload);

/// The info of a progressive 64x48 picture at 30000/1001.
wire::video_info picture_info(std::uint32_t code = fourcc::VRQ2, std::int64_t timecode = 0);

/// The scene as "VRQ2", or as "VRQ7" when it has alpha.
bytes vorq_frame(const scene& shown, wire::frame_format format = wire::frame_format::progressive);

/// A frame of the default scene, and one that only has the header of H.264.
wire::message_ptr vorq_message(std::int64_t timecode = 0);
wire::message_ptr h264_message(std::uint16_t sequence, bool keyframe);

/// H.264 that the ffmpeg program codes from the filter graph `source` with `x264`'s options, announced at the size that
/// `announced` gives, in decoding order and with consecutive sequence numbers. The timecode of each picture is its
/// display position n; its timestamp is `picture_time` * n.
std::vector<wire::message_ptr> h264_messages(const std::string& source, const std::string& x264, int pictures,
                                             const wire::video_info& announced = picture_info(fourcc::H264));
constexpr std::int64_t picture_time = 333'667;

/// H.264 with two B-frames between its other pictures. The luma of each picture is 16 + 20 * n at its display position.
std::vector<wire::message_ptr> reordered_h264_messages(int pictures);

/// Two "fowt" samples of two channels: 0.5, -0.5 and silence.
wire::message_ptr fowt_message(std::int64_t timecode = 0);

/// A copy of a decoded frame, to compare with `picture(frame.fourcc, scene)`.
picture picture_of(const QELlib_video_frame_v2_t& frame);

}  // namespace test
