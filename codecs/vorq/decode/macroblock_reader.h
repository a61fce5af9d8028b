#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codecs/vorq/decode/bit_reader.h"
#include "codecs/vorq/decode/inverse_dct.h"
#include "codecs/vorq/frame_header.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Turns the bits of one slice of the standard layout or one row of the extended layout into levels.
class macroblock_reader {
public:
    /// `data` is what follows the length.
    macroblock_reader(std::span<const std::uint8_t> data, format_code format, const frame_header& header)
        : bits_(data), format_(format), extended_(header.extended), short_dc_(header.short_dc) {}

    void start_row(int macroblocks);

    /// Reads the row's next `macroblocks` into a strip whose rows are zero. False when the bits are malformed or too
    /// few.
    [[nodiscard]] bool read(coefficient_strip& levels, int macroblocks);

    std::ptrdiff_t bits_left() const { return bits_.bits_left(); }

private:
    /// The layout that a loop is built for; `either` tells it at each macroblock.
    enum class layout { standard, extended, either };

    /// Only the extended layout has flags and skip runs.
    template <layout Form>
    bool read_layout(coefficient_strip& levels, int macroblocks);

    bit_reader bits_;
    format_code format_;
    bool extended_;
    bool short_dc_;
    dc_predictors predictors_{};
    int left_in_row_ = 0;

    /// The empty macroblocks before the next coded one; nothing when a skip run comes next in the stream.
    std::optional<int> skip_run_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
