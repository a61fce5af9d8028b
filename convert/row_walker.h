#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

#include "convert/color_matrix.h"
#include "convert/plane.h"

namespace Processing::QEL::Codecs::details::gorlib {

inline constexpr std::size_t max_inputs = 4;
inline constexpr std::size_t max_outputs = 2;

/// Row kernels convert whole blocks only. A block fills the widest vector with one byte for each pixel.
inline constexpr std::size_t block_pixels = 64;

/// What a row kernel is given: the start of a row in each plane, and a multiple of block_pixels.
struct row_run {
    std::array<const std::uint8_t*, max_inputs> in;
    std::array<std::uint8_t*, max_outputs> out;
    std::size_t pixels;
    color_matrix matrix;
};

/// The bytes that two pixels take in each plane: at most 8, and 0 for the planes that are not used.
using input_layout = std::array<std::uint8_t, max_inputs>;
using output_layout = std::array<std::uint8_t, max_outputs>;

struct picture_rows;

struct row_kernel {
    void (*convert)(const row_run&);
    input_layout in;
    output_layout out;
    /// The same over every row of a picture whose width is a multiple of block_pixels, where a kernel has it. A kernel
    /// that moves its bytes as fast as the caches take them spends about 1 % of its time on a call and on setting up
    /// for each row.
    void (*convert_rows)(const picture_rows&) = nullptr;
};

/// A source plane, and which of its rows serves a row of the picture.
class input_rows {
public:
    /// No plane: every row is null.
    input_rows() = default;

    /// One row for each.
    input_rows(const_plane rows) : plane_(rows) {}

    /// One row for every two. The last of `count` rows serves whatever is left.
    static input_rows halved(const_plane rows, int count = std::numeric_limits<int>::max()) {
        input_rows result(rows);
        result.shift_ = 1;
        result.last_ = std::max(count - 1, 0);
        return result;
    }

    const std::uint8_t* row(int picture_row) const { return plane_.row(std::min(picture_row >> shift_, last_)); }

private:
    const_plane plane_;
    int shift_ = 0;
    int last_ = std::numeric_limits<int>::max();
};

/// The rows of a picture, each as a kernel takes it: `pixels` is its whole blocks. A kernel that walks the rows itself
/// gets them where the picture's width is a multiple of block_pixels.
struct picture_rows {
    std::array<input_rows, max_inputs> in;
    std::array<plane, max_outputs> out;
    int count;
    std::size_t pixels;
    color_matrix matrix;

    row_run row(int index) const {
        row_run run{.in = {}, .out = {}, .pixels = pixels, .matrix = matrix};
        for (std::size_t i = 0; i < max_inputs; ++i) run.in[i] = in[i].row(index);
        for (std::size_t i = 0; i < max_outputs; ++i) run.out[i] = out[i].row(index);
        return run;
    }
};

/// Runs `kernel` over a picture, from the top row down, and touches no byte beyond `size.width` pixels of a row.
void walk_rows(const row_kernel& kernel, std::initializer_list<input_rows> in, std::initializer_list<plane> out,
               picture_size size, color_matrix matrix = {});

/// Copies `size.width` pixels of each row.
void copy_rows(input_rows from, plane to, picture_size size, std::size_t bytes_per_pixel);

}  // namespace Processing::QEL::Codecs::details::gorlib
