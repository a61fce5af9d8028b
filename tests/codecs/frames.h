#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/frame_descriptor.h"
#include "tests/support/bytes.h"

// Frames and pictures for the codec tests, made without the library's help.
namespace test {

struct header_fields {
    std::uint32_t fourcc = fourcc::H264;
    std::uint16_t sequence = 0;
    bool keyframe = true;
    bytes extradata = {};
};

/// The compressed frame header, the payload and the extradata.
bytes with_header(const bytes& payload, const header_fields& fields = {});

/// Slopes of luma, chroma and alpha that all run in different directions.
struct scene {
    int width = 64;
    int height = 48;
    int brightness = 0;      ///< added to the luma
    int odd_line_shift = 0;  ///< added to the luma of the second field
    bool has_alpha = false;
    int matrix = 709;       ///< for RGB: 601, 709 or 2020
    double saturation = 1;  ///< scales the chroma's distance from grey

    double luma(int x, int y) const { return 80 + brightness + y % 2 * odd_line_shift + 40.0 * x / width; }
    double cb(int, int y) const { return 128 + saturation * (20.0 * y / height - 23); }
    double cr(int x, int) const { return 128 + saturation * (27 - 15.0 * x / width); }
    double alpha(int x, int y) const { return has_alpha ? 40 + 60.0 * x / width + 100.0 * y / height : 255; }
};

/// A picture in a buffer of exactly its size, with some padding after each line.
struct picture {
    /// Unwritten.
    picture(std::uint32_t code, int width, int height);
    picture(std::uint32_t code, const scene& shown);

    std::uint32_t layout;
    std::size_t stride;
    bytes data;
};

/// The largest difference between two samples, on a scale of 8 bits. The padding counts too.
int difference(const picture& a, const picture& b);

/// What lossy coding and the library's integer colour arithmetic may cost.
int tolerance(std::uint32_t layout);

std::string name_of(std::uint32_t code);

}  // namespace test
