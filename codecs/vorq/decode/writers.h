#pragma once

#include <cstdint>

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Where the pixels of a strip go: planes whose lines are a whole strip wide and begin at `area` of the picture. For an
/// area narrower than a strip they are buffers of its own, which `finish` copies into the area and into no other byte
/// of the picture.
class strip_output {
public:
    strip_output(region area, const output_picture& to);
    strip_output(const strip_output&) = delete;
    strip_output& operator=(const strip_output&) = delete;

    const output_picture& lines() const { return lines_; }
    void finish();

private:
    region area_;
    output_picture to_;
    output_picture lines_;
    std::uint8_t whole_[3][macroblock_size][2 * strip_width];
};

/// Gives column `x` of `lines` lines from `y`, which the stream doesn't carry, the pixel on its left; or mid grey and
/// opaque when that one isn't carried either (`beside_known` false). `x` is even and the picture's last column.
void complete_last_column(const output_picture& to, int x, int y, int lines, bool beside_known);

}  // namespace Processing::QEL::Codecs::details::vorq
