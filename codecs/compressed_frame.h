#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codecs/frame_descriptor.h"

namespace Processing::QEL::Codecs {

/// The start of every AAC frame and of every frame of an inter-coded video format. The payload follows it, and the
/// codec's configuration ("extradata") follows the payload. Bytes 8 to 23 hold the host's presentation and decode
/// times, which the library only carries.
struct compressed_frame_header {
    static constexpr std::size_t size = 44;
    static constexpr std::size_t fourcc_offset = 4;
    static constexpr std::size_t sequence_offset = 24;
    static constexpr std::size_t flags_offset = 32;

    std::uint32_t header_size = 0;  ///< where the payload begins
    std::uint32_t fourcc = 0;       ///< "H264" or "HEVC", also for their forms with alpha; 255 for AAC
    std::uint16_t sequence = 0;     ///< counts frames, and wraps
    bool keyframe = false;
    std::uint32_t payload_size = 0;
    std::uint32_t extradata_size = 0;

    /// The fields as they stand in the first bytes of a frame; nothing when there are too few.
    static std::optional<compressed_frame_header> read(buffer_view start);

    /// As `read`, but nothing too when payload and extradata do not lie within `frame`.
    static std::optional<compressed_frame_header> read_checked(buffer_view frame);
};

/// "H264", "HEVC", "A264", "AEVC", "VP90" and "M2V1": the video formats whose frames begin with the header.
bool is_inter_coded(std::uint32_t code);

/// True for any frame of a format without the header; false for a frame whose header is cut off or lies.
bool is_keyframe(const video_frame_descriptor& descriptor, buffer_view frame);

/// The parts of a frame. The payload of a format without the header is the whole frame. Empty for an unknown format,
/// and when the header is cut off or lies.
buffer_view compressed_video_payload(const video_frame_descriptor& descriptor, buffer_view frame);
buffer_view compressed_video_extradata(const video_frame_descriptor& descriptor, buffer_view frame);
buffer_view compressed_audio_payload(const audio_frame_descriptor& descriptor, buffer_view frame);
buffer_view compressed_audio_extradata(const audio_frame_descriptor& descriptor, buffer_view frame);

}  // namespace Processing::QEL::Codecs
