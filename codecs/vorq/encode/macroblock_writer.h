#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/vorq/encode/bit_writer.h"
#include "codecs/vorq/encode/forward_dct.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Turns levels into the bits of one slice of the standard layout or one row of the extended layout.
class macroblock_writer {
public:
    /// The most that a block takes, with its share of the macroblock's own bits.
    static constexpr std::size_t max_block_bytes = 194;

    macroblock_writer(std::uint8_t* buffer, format_code format, bool extended, bool short_dc)
        : bits_(buffer), format_(format), extended_(extended), short_dc_(short_dc) {}

    void reset_dc_predictors() { predictors_ = restarted_predictors(short_dc_); }

    /// Writes the first `macroblocks` of a strip.
    void write(const level_strip& levels, int macroblocks);

    /// Returns the end of the bytes written.
    std::uint8_t* finish();

private:
    bit_writer bits_;
    format_code format_;
    bool extended_;
    bool short_dc_;
    dc_predictors predictors_{};
    int skip_run_ = 0;  ///< empty macroblocks that are not written yet
};

}  // namespace Processing::QEL::Codecs::details::vorq
