#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/vorq/frame_header.h"
#include "codecs/vorq/picture.h"
#include "core/threads/named_worker.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Turns the frames of one stream into pixels. The layout, the quality and the output format may change from frame to
/// frame. Serves one thread at a time, and allocates nothing after its creation.
///
/// Frames come from the network: no read leaves the frame and no write leaves the picture. A malformed frame gives
/// false and leaves the picture partly written. The standard layout does not carry the last column of an odd width: it
/// repeats the column on its left, or is mid grey and opaque where the frame doesn't carry that one either. Two fields
/// do not carry the last line of an odd height, which keeps what it held.
class decoder {
public:
    /// `height` counts the lines that one call writes: those of the field where fields travel as frames of their own.
    /// With `use_workers` four "vrqd" threads share each picture with the calling thread. Null for a size outside 1
    /// to 65535, or without memory.
    static std::unique_ptr<decoder> create(format_code format, int width, int height, bool use_workers = true);

    /// Decodes a progressive or interleaved frame: one picture, or two fields into alternate lines.
    [[nodiscard]] bool decode_frame(std::span<const std::uint8_t> frame, const output_picture& to);

    /// Decodes either field that travels as a frame of its own: one picture, whatever the field offset says.
    [[nodiscard]] bool decode_picture(std::span<const std::uint8_t> frame, const output_picture& to);

private:
    decoder(format_code format, int width, int height) : format_(format), width_(width), height_(height) {}

    bool decode_slices(const frame_header& header, std::span<const std::uint8_t> body, int height,
                       const output_picture& to);

    format_code format_;
    int width_;
    int height_;
    std::array<named_worker_ptr, 4> workers_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
