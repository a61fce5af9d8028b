#pragma once

#include <array>
#include <functional>
#include <span>

#include "codecs/vorq/encoder.h"
#include "tests/support/bytes.h"

namespace test {

/// Planes that end with their last pixel, so that a sanitizer sees any access beyond it.
struct planes {
    std::array<bytes, 3> data;
    std::array<std::ptrdiff_t, 3> strides{};

    vorq::picture source() const;

    /// For planes in the layout of `input_format::uyva` or `p216`.
    vorq::output_picture output(vorq::output_format format, bool with_alpha = true);

    bool operator==(const planes&) const = default;
};

/// Gives byte `x` of line `y`.
using pattern = std::function<int(int plane, int x, int y)>;

planes make_planes(vorq::input_format input, int width, int height, const pattern& fill);

/// Planes for the decoder, without a byte between their lines and filled with 0xee.
planes blank_planes(vorq::output_format format, int width, int height);

/// Patches of grey, white, other flat colours, slopes, faint noise and black-and-white noise.
int patchwork(int plane, int x, int y);
int harsh_noise(int plane, int x, int y);

/// What `encode` writes into an ample buffer of stale bytes.
bytes frame_from(const std::function<std::size_t(std::span<std::uint8_t>)>& encode);

/// One picture from a new encoder.
bytes encode(const vorq::encoder_settings& settings, const planes& source);

}  // namespace test
