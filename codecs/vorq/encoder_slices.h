#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/vorq/picture.h"
#include "core/threads/named_worker.h"

namespace Processing::QEL::Codecs::details::vorq {

class frame_writer;

/// The encoder for receivers that need every frame as fields in the standard layout. It differs from `encoder` in that
/// it takes 8-bit UYVY only (with an alpha plane as `input_format::uyva`), fills macroblocks at the picture's edges
/// with grey, counts its budget and target for both fields together and ends each frame with four zero bytes.
///
/// Serves one thread at a time. The encoding calls return 0 where those of `encoder` do.
class encoder_slices {
public:
    /// `height` is that of the frame: twice that of a field. `workers` must outlive the encoder; given none, it has
    /// four "vrqc" workers of its own. Null where `encoder::create` gives null.
    static std::unique_ptr<encoder_slices> create(format_code format, int width, int height, int quality,
                                                  std::span<const named_worker_ptr> workers = {});
    ~encoder_slices();

    /// A first field larger than half of this is coded once more at a lower quality; 0 for no budget. Set it before the
    /// thresholds.
    void set_frame_budget(int bytes);

    /// The size to aim at for a frame; 0 keeps the quality fixed.
    void set_rate_thresholds(int target_bytes);

    /// Codes the even and the odd lines of a progressive or interleaved frame as two fields.
    std::size_t encode_interlaced(const picture& source, std::span<std::uint8_t> output);

    /// Codes field 0 or 1 as a frame of its own.
    std::size_t encode_field(const picture& source, std::span<std::uint8_t> output, int field);

private:
    encoder_slices();

    std::array<named_worker_ptr, 4> own_workers_;
    std::unique_ptr<frame_writer> writer_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
