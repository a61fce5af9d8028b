/*
 * Fills the samples that a strip's macroblocks have beyond the loaded columns and lines.
 * `pad_strip` visits the cut macroblocks, describes each component's share as a `cut_macroblock`
 * and hands it to one of two sets of rules. Both complete the loaded lines to the right before
 * they turn to the lines below, since a repeated line takes its right-hand padding along.
 */
#include "codecs/vorq/encode/edge_padding.h"

#include <algorithm>
#include <span>

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// What `edge_padding::grey` gives alpha.
constexpr std::int16_t half_opaque = 1023;

/// One component of one macroblock, of which the picture has `columns` and `lines`.
struct cut_macroblock {
    strip_plane& plane;
    int x;
    int width;
    int columns;
    int lines;

    std::span<std::int16_t> line(int y) const { return std::span(plane[y]).subspan(x, width); }

    // Touches the loaded lines only; those below are left to `fill_lines` or to a repeated last
    // line.
    void fill_columns(int first, std::int16_t value = mid_grey) const {
        for (int y = 0; y < lines; ++y) std::ranges::fill(line(y).subspan(first), value);
    }

    void fill_lines(int first, std::int16_t value = mid_grey) const {
        for (int y = first; y < macroblock_size; ++y) std::ranges::fill(line(y), value);
    }

    void repeat_last_column() const {
        for (int y = 0; y < lines; ++y) std::ranges::fill(line(y).subspan(columns), line(y)[columns - 1]);
    }

    /// Up to the end of the block; a block without any column is grey. The last pair of an odd width has its second
    /// sample outside the picture.
    void repeat_last_pair() const {
        // `pair` is the even column where the last pair starts: with 5 columns it is 4, and
        // columns 5, 6 and 7 get samples 4, 5 and 4.
        const int pair = (columns - 1) & ~1, end = columns > block_size ? macroblock_size : block_size;
        for (int y = 0; y < lines; ++y) {
            // Copied first, because with an odd `columns` the loop overwrites the pair's second
            // sample.
            const std::int16_t repeated[] = {line(y)[pair], line(y)[pair + 1]};
            for (int column = columns; column < end; ++column) line(y)[column] = repeated[(column - columns) % 2];
        }
        fill_columns(end);
    }

    // Needs at least one loaded line. With `end` equal to `lines` nothing is repeated and the rest
    // turns grey.
    void repeat_last_line_until(int end) const {
        for (int y = lines; y < end; ++y) std::ranges::copy(line(lines - 1), line(y).begin());
        fill_lines(end);
    }

    /// Up to the end of the block; a block without any line is grey.
    void repeat_last_line() const { repeat_last_line_until(lines > block_size ? macroblock_size : block_size); }
};

void pad_by_input(const cut_macroblock& cut, component which, input_format input, int pixels) {
    if (pixels == macroblock_size) return cut.repeat_last_line();

    if (which != alpha && (input == input_format::uyvy || input == input_format::uyva)) {
        which == luma ? cut.repeat_last_pair() : cut.repeat_last_column();
        return cut.repeat_last_line();
    }

    const bool grey_corner = which == alpha || is_nv12(input) || (which == luma && input == input_format::p216);
    // Except for NV12, an odd width's last chroma sample turns grey too: 5 pixels have 3 chroma
    // samples, and the fill starts at 2.
    cut.fill_columns(is_chroma(which) && !is_nv12(input) ? pixels / 2 : cut.columns);
    grey_corner ? cut.fill_lines(cut.lines) : cut.repeat_last_line();
}

void pad_with_grey(const cut_macroblock& cut, component which, format_code format, int pixels) {
    if (which == alpha) {
        cut.fill_columns(pixels, half_opaque);
        return cut.fill_lines(cut.lines, half_opaque);
    }
    // An unpaired last column is given up in luma as well: of 5 pixels, luma keeps 4 and chroma 2.
    cut.fill_columns(which == luma ? pixels & ~1 : pixels / 2);

    // A last line without a partner gives its 4:2:0 chroma by itself.
    const bool averaged = is_chroma(which) && format == format_code::yuv420;
    cut.repeat_last_line_until(averaged ? cut.lines + cut.lines % 2 : cut.lines);
}

}  // namespace

void pad_strip(sample_strip& samples, edge_padding padding, input_format input, format_code format, int columns,
               int lines) {
    for (int x = 0; x < columns; x += macroblock_size) {
        const int pixels = std::min(columns - x, macroblock_size);
        if (pixels == macroblock_size && lines == macroblock_size) continue;

        for (const component which : all_components) {
            if (which == alpha && !has_alpha(format)) continue;
            const cut_macroblock cut = is_chroma(which)
                                           ? cut_macroblock{samples[which], x / 2, block_size, (pixels + 1) / 2,
                                                            is_nv12(input) ? (lines + 1) / 2 : lines}
                                           : cut_macroblock{samples[which], x, macroblock_size, pixels, lines};
            if (padding == edge_padding::grey)
                pad_with_grey(cut, which, format, pixels);
            else
                pad_by_input(cut, which, input, pixels);
        }
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq
