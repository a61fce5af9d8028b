#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/vorq/picture.h"
#include "core/threads/named_worker.h"

namespace Processing::QEL::Codecs::details::vorq {

class frame_writer;

/// The output size that callers provide. Only extreme noise at the highest qualities needs more.
constexpr std::uint64_t output_capacity(int width, int height, bool alpha) {
    const std::uint64_t pixels = (std::uint64_t(width) + 16) * (std::uint64_t(height) + 16);
    return (pixels * (alpha ? 6 : 4) + 15) & ~std::uint64_t{15};
}

struct encoder_settings {
    int width = 0;
    int height = 0;  ///< of one field where fields are coded, alone or interleaved
    input_format input = input_format::uyvy;
    format_code format = format_code::yuv422;
    int quality = 98;       ///< of the first frame; snapped to one of the qualities in use, 52 to 99
    bool extended = false;  ///< the extended layout, which skips empty blocks
    bool short_dc = false;  ///< 8-bit DC levels at the lower qualities; the standard layout ignores it
};

/// Compresses the pictures of one stream, and moves its quality from frame to frame towards a target size. Serves one
/// thread at a time, and allocates nothing after its creation. The bytes depend neither on the workers nor on the CPU.
///
/// The encoding calls return the frame's size, or 0 when a plane is missing or the frame fits neither `output` nor the
/// 24 bits of its lengths.
class encoder {
public:
    /// The slices of a picture run on `workers`, which must outlive the encoder; those without one run on the calling
    /// thread. Null for a size outside 1 to 65535, a format that the input can't be coded as, or without memory.
    static std::unique_ptr<encoder> create(const encoder_settings& settings,
                                           std::span<const named_worker_ptr> workers = {});
    ~encoder();

    /// A picture or first field larger than this is coded once more at a lower quality; 0 for no budget. Set it before
    /// the thresholds.
    void set_frame_budget(int bytes);

    /// The size to aim at for a picture or first field; 0 keeps the quality fixed.
    void set_rate_thresholds(int target_bytes);

    std::size_t encode_progressive(const picture& source, std::span<std::uint8_t> output);

    /// Codes the even and the odd lines of `source`, which has twice the settings' height, as the two fields of one
    /// frame. The extended layout can't hold them and gives 0.
    std::size_t encode_interlaced(const picture& source, std::span<std::uint8_t> output);

    /// Codes field 0 or 1 as a frame of its own. Field 1 keeps the quality of the field before it.
    std::size_t encode_field(const picture& source, std::span<std::uint8_t> output, int field);

private:
    explicit encoder(std::unique_ptr<frame_writer> writer);

    std::unique_ptr<frame_writer> writer_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
