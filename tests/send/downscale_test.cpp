/*
 * Checks four scalers against a slow reference that computes one pixel at a time in 16.16 fixed
 * point. The test scales patterned bytes once with the reference, then runs the scaler under each
 * vector target and compares whole outputs. The reference fixes the rounding too, so a single byte
 * that is off by one fails.
 */
#include "send/video/downscale.h"

#include "core/byte_order.h"
#include "tests/support/bytes.h"
#include "tests/support/vector_targets.h"

namespace {

using namespace qel::reference::send;
using gorlib::picture_size;
using test::bytes;

enum class layout { uyvy, plane8, plane16, chroma16 };

int bytes_per_pixel(layout kind) { return kind == layout::plane8 ? 1 : 2; }

bytes plain_scale(layout kind, const bytes& source, picture_size from, picture_size to) {
    const int pitch = bytes_per_pixel(kind);
    // The 1 taken off keeps positions short of the source's end. From 2 to 2 the step is 65535, so
    // column 1 reads x = 0 with weight 255 for its right neighbour. A width of 65534 overflows 32
    // signed bits here.
    const std::int64_t step_x = (from.width * 65536LL - 1) / to.width, step_y = (from.height * 65536LL - 1) / to.height;
    const auto at = [&](std::int64_t x, std::int64_t y) {
        // At the last row or column, the neighbour at y + 1 or x + 1 lies outside the picture, and
        // the edge pixel stands in for it.
        return &source[(std::min<int>(y, from.height - 1) * from.width + std::min<int>(x, from.width - 1)) * pitch];
    };
    const auto sample = [&](std::int64_t x, std::int64_t y) -> std::int64_t {
        return kind == layout::plane16 ? lib::load_le<std::uint16_t>(at(x, y)) : at(x, y)[kind == layout::uyvy];
    };
    bytes result;
    for (std::int64_t row = 0, fy = 0; row < to.height; ++row, fy += step_y) {
        for (std::int64_t column = 0, fx = 0; column < to.width; ++column, fx += step_x) {
            const std::int64_t x = fx >> 16, y = fy >> 16, wx = fx >> 8 & 255, wy = fy >> 8 & 255;
            // Each pair of weights adds up to 256, so the sum carries a factor of 65536 that the
            // shift removes.
            const std::int64_t value = (wy * (wx * sample(x + 1, y + 1) + (256 - wx) * sample(x, y + 1)) +
                                        (256 - wy) * (wx * sample(x + 1, y) + (256 - wx) * sample(x, y))) >>
                                       16;
            // Chroma is copied from the start of a pixel pair, not blended. From 1920 to 640 the
            // step is 196607: column 3 gives 2 * 196607 >> 17 = 2, hence source column 4, and
            // being odd it starts at byte offset 2.
            const std::uint8_t* const chroma = at((column / 2 * 2 * step_x) >> 17 << 1, y) + column % 2 * 2;
            if (kind == layout::uyvy || kind == layout::chroma16) result.push_back(chroma[0]);
            result.push_back(kind == layout::chroma16 ? chroma[1] : value & 255);
            if (kind == layout::plane16) result.push_back(value >> 8);
        }
    }
    return result;
}

TEST(downscale, every_vector_target_agrees_with_the_plain_formula) {
    const std::pair<layout, void (*)(const scaling&)> scalers[] = {{layout::uyvy, scale_bilinear},
                                                                   {layout::plane8, scale_plane8},
                                                                   {layout::plane16, scale_plane16},
                                                                   {layout::chroma16, scale_chroma16}};
    const std::pair<picture_size, picture_size> sizes[] = {
        {{1920, 18}, {640, 6}}, {{722, 11}, {640, 10}}, {{64, 1}, {64, 1}},     {{640, 3}, {640, 3}},
        {{2, 2}, {2, 2}},       {{70, 9}, {38, 2}},     {{65534, 2}, {640, 1}}, {{4, 65535}, {2, 640}},
        {{1926, 5}, {642, 2}},  {{66, 2}, {22, 2}},     {{6, 2}, {2, 1}},       {{1284, 3}, {642, 2}},
        {{44, 2}, {22, 1}},     {{3840, 13}, {640, 2}}, {{3840, 2}, {640, 1}},  {{1932, 7}, {322, 3}},
        {{396, 12}, {66, 2}},   {{12, 6}, {2, 1}}};
    for (const auto& [kind, scale] : scalers) {
        for (const auto& [from, to] : sizes) {
            const int pitch = bytes_per_pixel(kind);
            const bytes source = test::patterned_bytes(from.width * from.height * pitch);
            const bytes expected = plain_scale(kind, source, from, to);
            test::for_each_vector_target([&, run = scale, large = from, small = to] {
                bytes scaled(expected.size());
                run({{source.data(), large.width * pitch}, large, {scaled.data(), small.width * pitch}, small});
                // A bare comparison keeps whole pictures out of the failure message.
                EXPECT_TRUE(scaled == expected) << "width " << large.width << ", pitch " << pitch;
            });
        }
    }
}

}  // namespace
