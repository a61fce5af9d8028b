/*
 * Runs a row kernel over a picture, or copies a plane that needs no conversion. Kernels take whole
 * blocks of pixels, so `walk_rows` gives them the width rounded down to a block and leaves the
 * rest of each row to `row_end`, which works in buffers of its own.
 */
#include "convert/row_walker.h"

#include <cstring>

namespace Processing::QEL::Codecs::details::gorlib {

namespace {

constexpr std::size_t max_bytes_per_pixel = 4;

/// Converts the pixels behind a row's last whole block in a block of its own, so that no kernel needs a second loop.
class row_end {
public:
    void convert(const row_kernel& kernel, const row_run& blocks, std::size_t pixels) {
        row_run run = blocks;
        // A full block, as kernels step by whole vectors. Behind the copied pixels lie zeros or an
        // earlier row's samples, whose output is not copied back.
        run.pixels = block_pixels;
        for (std::size_t i = 0; i < max_inputs && kernel.in[i] != 0; ++i) {
            // Layouts count bytes for two pixels, hence the halves: 6 pixels at 1 byte a pair are
            // 3 bytes.
            std::memcpy(in_[i], blocks.in[i] + blocks.pixels / 2 * kernel.in[i], pixels * kernel.in[i] / 2);
            run.in[i] = in_[i];
        }
        for (std::size_t i = 0; i < max_outputs; ++i) run.out[i] = out_[i];

        kernel.convert(run);

        for (std::size_t i = 0; i < max_outputs && kernel.out[i] != 0; ++i)
            std::memcpy(blocks.out[i] + blocks.pixels / 2 * kernel.out[i], out_[i], pixels * kernel.out[i] / 2);
    }

private:
    alignas(block_pixels) std::uint8_t in_[max_inputs][block_pixels * max_bytes_per_pixel]{};
    alignas(block_pixels) std::uint8_t out_[max_outputs][block_pixels * max_bytes_per_pixel]{};
};

}  // namespace

void walk_rows(const row_kernel& kernel, std::initializer_list<input_rows> in, std::initializer_list<plane> out,
               picture_size size, color_matrix matrix) {
    if (size.empty()) return;
    const auto width = static_cast<std::size_t>(size.width);
    const std::size_t rest = width % block_pixels;
    picture_rows rows{.in = {}, .out = {}, .count = size.height, .pixels = width - rest, .matrix = matrix};
    std::ranges::copy(in, rows.in.begin());
    std::ranges::copy(out, rows.out.begin());
    // The kernel's own loop over rows leaves out the remainder, so it serves only widths of whole
    // blocks.
    if (rest == 0 && kernel.convert_rows != nullptr) return kernel.convert_rows(rows);

    row_end end;
    for (int row = 0; row < size.height; ++row) {
        const row_run run = rows.row(row);
        kernel.convert(run);
        if (rest != 0) end.convert(kernel, run, rest);
    }
}

// Goes row by row, as the strides may differ; bytes beyond the width stay untouched.
void copy_rows(input_rows from, plane to, picture_size size, std::size_t bytes_per_pixel) {
    if (size.empty()) return;
    for (int row = 0; row < size.height; ++row)
        std::memcpy(to.row(row), from.row(row), static_cast<std::size_t>(size.width) * bytes_per_pixel);
}

}  // namespace Processing::QEL::Codecs::details::gorlib
