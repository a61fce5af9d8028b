#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "convert/plane.h"
#include "tests/support/bytes.h"
#include "tests/support/vector_targets.h"

// Checks a picture conversion against a plain reference, on planes that hold not one byte more than it may touch.
namespace test {

/// The bytes of a row, and the rows.
struct plane_shape {
    int row_bytes, rows;
};

enum class placement { tight, padded, misaligned, bottom_up };

class test_plane {
public:
    test_plane(plane_shape shape, placement where, std::uint32_t seed) {
        const int row_bytes = std::max(shape.row_bytes, 0), gaps = std::max(shape.rows - 1, 0);
        const int lead = where == placement::misaligned ? 1 : 0;
        const int pitch = row_bytes + (where == placement::padded ? 16 : 3 * lead);
        storage = patterned_bytes(shape.rows > 0 ? lead + gaps * pitch + row_bytes : lead, seed);
        start_ = where == placement::bottom_up ? gaps * pitch : lead;
        stride_ = where == placement::bottom_up ? -pitch : pitch;
    }

    operator gorlib::plane() { return {storage.data() + start_, stride_}; }
    operator gorlib::const_plane() const { return {storage.data() + start_, stride_}; }

    int byte(int x, int y) const { return storage.at(offset(x, y)); }
    int word(int x, int y) const { return byte(2 * x, y) | byte(2 * x + 1, y) << 8; }

    /// Stores the low byte of each value, from byte `x` of the row on.
    void put(int x, int y, std::initializer_list<int> values) {
        for (const int value : values) storage.at(offset(x++, y)) = static_cast<std::uint8_t>(value);
    }
    void put_word(int x, int y, int value) { put(2 * x, y, {value, value >> 8}); }

    bytes storage;

private:
    std::size_t offset(int x, int y) const { return static_cast<std::size_t>(start_ + y * stride_ + x); }

    int start_, stride_;
};

using planes = std::vector<test_plane>;
using shapes = std::vector<plane_shape>;

struct conversion {
    std::string name;
    /// Both take the width and the height.
    std::function<shapes(int, int)> sources, destinations;
    std::function<void(const planes& from, planes& to, gorlib::picture_size)> convert;
    /// Writes what belongs to the pixel at a column and a row.
    std::function<void(const planes& from, planes& to, int x, int y, gorlib::picture_size)> reference;
    bool whole_pairs = true;
    /// Applied to every 16-bit word of the sources.
    int sample_mask = 0xFFFF;
};

/// A conversion's `convert`, from a function and its arguments: the sources are `s` and the destinations `d`.
#define CONVERT(function, ...) \
    [](const test::planes& s, test::planes& d, gorlib::picture_size size) { function(__VA_ARGS__); }

inline void check_at(const conversion& tested, gorlib::picture_size size, placement where) {
    const int width = tested.whole_pairs ? size.width / 2 * 2 : size.width;
    planes from, blank;
    std::uint32_t seed = 0;
    for (const plane_shape shape : tested.sources(width, size.height)) {
        test_plane& source = from.emplace_back(shape, where, ++seed);
        for (int y = 0; y < shape.rows && tested.sample_mask != 0xFFFF; ++y)
            for (int x = 0; x < shape.row_bytes / 2; ++x) source.put_word(x, y, source.word(x, y) & tested.sample_mask);
    }
    for (const plane_shape shape : tested.destinations(width, size.height)) blank.emplace_back(shape, where, ++seed);

    planes expected = blank;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < width; ++x) tested.reference(from, expected, x, y, size);

    for_each_vector_target([&] {
        planes to = blank;
        tested.convert(from, to, size);
        for (std::size_t i = 0; i < to.size(); ++i)
            ASSERT_EQ(to[i].storage, expected[i].storage) << tested.name << ", plane " << i << ", " << size.width << "x"
                                                          << size.height << ", placement " << static_cast<int>(where);
    });
}

inline void check(const conversion& tested) {
    using enum placement;
    for (const int width : {-2, 0, 1, 2, 33, 34, 128, 195})
        for (int height = -1; height <= 4; ++height)
            for (const placement where : {tight, padded, misaligned, bottom_up})
                if (!testing::Test::HasFailure()) check_at(tested, {width, height}, where);
}

/// Cr to red, Cb to green, Cr to green and Cb to blue, in 64ths.
using rgb_weights = std::array<int, 4>;
inline constexpr rgb_weights weights_601{102, 25, 52, 128}, weights_709{115, 14, 34, 128};

struct yuva {
    int y, u, v, alpha = 255;
};

inline void put_rgb(test_plane& to, int x, int y, yuva pixel, const rgb_weights& weights, bool red_first) {
    const int luma = 74 * pixel.y - 1192, u = pixel.u - 128, v = pixel.v - 128;
    const int red = std::clamp((luma + weights[0] * v) >> 6, 0, 255);
    const int green = std::clamp((luma - weights[1] * u - weights[2] * v) >> 6, 0, 255);
    const int blue = std::clamp((luma + weights[3] * u) >> 6, 0, 255);
    to.put(4 * x, y, {red_first ? red : blue, green, red_first ? blue : red, pixel.alpha});
}

inline void put_uyvy(test_plane& to, int x, int y, yuva pixel) {
    to.put(2 * x, y, {x % 2 == 0 ? pixel.u : pixel.v, pixel.y});
}

/// One plane of `bytes_per_pixel`.
inline auto packed(int bytes_per_pixel) {
    return [=](int width, int height) { return shapes{{bytes_per_pixel * width, height}}; };
}

inline shapes p216_shapes(int width, int height) { return {{2 * width, height}, {2 * width, height}}; }

}  // namespace test
