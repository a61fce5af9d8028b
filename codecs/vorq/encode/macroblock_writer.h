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

    /// What carries over from one strip to the next.
    struct state {
        bit_writer bits;
        format_code format;
        bool extended;
        bool short_dc;
        dc_predictors predictors{};
        int skip_run = 0;   ///< empty macroblocks that are not written yet
        bool dense = true;  ///< the strip before took many bytes for its blocks
    };

    macroblock_writer(std::uint8_t* buffer, format_code format, bool extended, bool short_dc)
        : state_{bit_writer(buffer), format, extended, short_dc} {}

    void reset_dc_predictors() { state_.predictors = restarted_predictors(state_.short_dc); }

    /// Writes the first `macroblocks` of a strip.
    void write(const level_strip& levels, int macroblocks);

    /// Returns the end of the bytes written.
    std::uint8_t* finish();

private:
    state state_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
