/*
 * Checks the pixel kernels in two ways. Slow reference lambdas compute one pixel at a time from
 * byte positions and go to check together with the plane shapes and the kernel call, and small
 * literal pictures pin the results of single pairs. The literals matter because a reference could
 * share a mistake with its kernel. CONVERT names the source planes s and the destination planes d,
 * in the order of the shapes. The last tests cover what a per-pixel reference cannot express:
 * overlapping memory and the returned opacity.
 */
#include "codecs/kernels/pixel_conversion.h"

#include "tests/convert/conversion_check.h"

namespace {

using namespace pixel_conversion;
using namespace test;
using gorlib::bt601;
using gorlib::bt709;

// UYVY takes two bytes a pixel, followed by a plane with one alpha byte a pixel.
shapes uyva_shapes(int width, int height) { return {{2 * width, height}, {width, height}}; }

// Two pixels share four bytes, U Y V Y. For x = 3 the luma is byte 7, while U and V are bytes 4
// and 6 of the pair that starts at pixel 2.
yuva uyvy_pixel(const test_plane& from, int x, int y) {
    return {from.byte(2 * x + 1, y), from.byte(x / 2 * 4, y), from.byte(x / 2 * 4 + 2, y)};
}

// Integer arithmetic that must agree with the kernel to the last bit, so the shifts stay in this
// order. White without weighting has luma (110 * 255 + 2048) >> 7 = 235, and 2048 >> 7 puts black
// at 16. The 32768 centres chroma on 128.
auto rgb_to_uyvy_reference(bool red_first, bool weighted) {
    return [=](const planes& from, planes& to, int x, int y, picture_size) {
        const auto byte = [&](int i) { return from[0].byte(4 * x + i, y); };
        const int red = byte(red_first ? 0 : 2), green = byte(1), blue = byte(red_first ? 2 : 0);
        // A weight of 256 is undone exactly by the shift by 8. With the fourth byte as weight,
        // even 255 loses a little, and the green factor is 80: white becomes 236 and not 235.
        const int weight = weighted ? byte(3) : 256;
        put_uyvy(to[0], x, y,
                 {(((weight * (23 * red + (weighted ? 80 : 79) * green + 8 * blue)) >> 8) + 2048) >> 7,
                  (((weight * (112 * blue - 87 * green - 26 * red)) >> 8) + 32768) >> 8,
                  (((weight * (112 * red - 102 * green - 10 * blue)) >> 8) + 32768) >> 8});
        // Only the forms with an alpha plane have a second destination, and the fourth byte goes
        // there unchanged.
        if (to.size() > 1) to[1].put(x, y, {byte(3)});
    };
}

auto uyvy_to_rgb_reference(rgb_weights weights, bool red_first) {
    return [=](const planes& from, planes& to, int x, int y, picture_size) {
        yuva pixel = uyvy_pixel(from[0], x, y);
        // Without a second source plane the pixel keeps its default alpha, which the literal
        // pixels below show as 255 in the output.
        if (from.size() > 1) pixel.alpha = from[1].byte(x, y);
        put_rgb(to[0], x, y, pixel, weights, red_first);
    };
}

// The 24-bit kernels have integer formulas of their own, so they cannot share the reference above.
// Bytes are written blue, green, red. The row parameter is not called y because that name is the
// luma here.
auto uyvy_to_rgb24_reference(bool is_601) {
    return [=](const planes& from, planes& to, int x, int row, picture_size) {
        const auto [y, u, v, alpha] = uyvy_pixel(from[0], x, row);
        // Both sums are computed and the flag picks one. The limit comes after the shift: luma 235
        // with neutral chroma gives blue 65571 >> 8 = 256 under 601, which is cut to 255.
        const auto clamped = [=](int sum_601, int sum_709) {
            return std::clamp((is_601 ? sum_601 : sum_709) >> 8, 0, 255);
        };
        to[0].put(3 * x, row,
                  {clamped(298 * y + 517 * u - 70635, 299 * y + 541 * u - 73695),
                   clamped(298 * y - 99 * u - 207 * v + 34680, 298 * y - 54 * u - 136 * v + 19635),
                   clamped(298 * y + 409 * v - 56865, 298 * y + 459 * v - 63240)});
    };
}

TEST(pixel_conversion, rgb_to_uyvy_matches_the_reference) {
    check({"bgra", packed(4), uyva_shapes, CONVERT(bgra_to_uyvy, s[0], d[0], d[1], size),
           rgb_to_uyvy_reference(false, false)});
    check({"rgba", packed(4), uyva_shapes, CONVERT(rgba_to_uyvy, s[0], d[0], d[1], size),
           rgb_to_uyvy_reference(true, false)});
    check({"bgrx", packed(4), packed(2), CONVERT(bgrx_to_uyvy, s[0], d[0], size), rgb_to_uyvy_reference(false, false)});
    check({"rgbx", packed(4), packed(2), CONVERT(rgbx_to_uyvy, s[0], d[0], size), rgb_to_uyvy_reference(true, false)});
    // The source has four bytes a pixel here too, and the fourth one scales the colour instead of
    // being dropped or copied.
    check({"bgr", packed(4), packed(2), CONVERT(bgr_to_uyvy, s[0], d[0], size), rgb_to_uyvy_reference(false, true)});
}

TEST(pixel_conversion, uyvy_to_rgb_matches_the_reference) {
    check({"bgra", packed(2), packed(4), CONVERT(uyvy_to_bgra, s[0], d[0], size),
           uyvy_to_rgb_reference(weights_709, false)});
    check({"rgba", packed(2), packed(4), CONVERT(uyvy_to_rgba, s[0], d[0], size),
           uyvy_to_rgb_reference(weights_709, true)});
    check({"bgra with alpha", uyva_shapes, packed(4), CONVERT(uyva_to_bgra, s[0], s[1], d[0], size),
           uyvy_to_rgb_reference(weights_709, false)});
    check({"rgba with alpha, 601", uyva_shapes, packed(4), CONVERT(uyva_to_rgba, s[0], s[1], d[0], size, bt601),
           uyvy_to_rgb_reference(weights_601, true)});
    check({"rgb24", packed(2), packed(3), CONVERT(uyvy_to_rgb24, s[0], d[0], size), uyvy_to_rgb24_reference(false)});
    check({"rgb24, 601", packed(2), packed(3), CONVERT(uyvy_to_rgb24, s[0], d[0], size, bt601),
           uyvy_to_rgb24_reference(true)});
}

TEST(pixel_conversion, packed_yuv_matches_the_reference) {
    check({"ayuv_to_uyva", packed(4), uyva_shapes, CONVERT(ayuv_to_uyva, s[0], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               // Both chroma bytes come from the even pixel of a pair, with no averaging: for x =
               // 3 the V is byte 10, the third byte of pixel 2. Luma and alpha are taken from the
               // pixel itself.
               to[0].put(2 * x, y, {from[0].byte(x / 2 * 8 + 1 + x % 2, y), from[0].byte(4 * x, y)});
               to[1].put(x, y, {from[0].byte(4 * x + 3, y)});
           }});
    check({"yuy2_to_uyvy", packed(2), packed(2), CONVERT(yuy2_to_uyvy, s[0], d[0], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               // The two formats differ only in the order of luma and chroma within each 16-bit
               // unit, so swapping the bytes is the whole conversion.
               to[0].put(2 * x, y, {from[0].byte(2 * x + 1, y), from[0].byte(2 * x, y)});
           },
           false});
    check({"luma", packed(2), packed(1), CONVERT(uyvy_luma_to_alpha, s[0], d[0], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put(x, y, {uyvy_pixel(from[0], x, y).y});
           }});
    check({"expanded luma", packed(2), packed(1), CONVERT(uyvy_luma_to_alpha, s[0], d[0], size, luma_range::expanded),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               // Stretches luma to the full range: 17 and below give 0, 100 gives (83 * 301) >> 8
               // = 97, and 234 and above give 255.
               to[0].put(x, y, {std::clamp(((uyvy_pixel(from[0], x, y).y - 17) * 301) >> 8, 0, 255)});
           }});
    check({"uyvy_to_nv12", packed(2),
           [](int width, int height) {
               return shapes{{width, height}, {width, (height + 1) / 2}};
           },
           CONVERT(uyvy_to_nv12, s[0], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put(x, y, {from[0].byte(2 * x + 1, y)});
               // Chroma of the odd lines is dropped rather than averaged in.
               if (y % 2 == 0) to[1].put(x, y / 2, {from[0].byte(2 * x, y)});
           }});
}

TEST(pixel_conversion, changes_of_depth_match_the_reference) {
    check({"p216_to_uyvy", p216_shapes, packed(2), CONVERT(p216_to_uyvy, s[0], s[1], d[0], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               // Only the high byte survives, so the depth is cut without rounding: 0x80FF becomes
               // 0x80.
               to[0].put(2 * x, y, {from[1].word(x, y) >> 8, from[0].word(x, y) >> 8});
           },
           false});
    check(
        {"alpha16_to_alpha8", packed(2), packed(1), CONVERT(alpha16_to_alpha8, s[0], d[0], size),
         [](const planes& from, planes& to, int x, int y, picture_size) { to[0].put(x, y, {from[0].word(x, y) >> 8}); },
         false});
    check({"nv12_to_p216",
           [](int width, int height) {
               return shapes{{width, height}, {width, (height + 1) / 2}};
           },
           p216_shapes, CONVERT(nv12_to_p216, s[0], s[1], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put_word(x, y, from[0].byte(x, y) << 8);
               to[1].put_word(x, y, from[1].byte(x, y / 2) << 8);
           },
           false});
}

TEST(pixel_conversion, plane_operations_match_the_reference) {
    check({"fill_plane", packed(1), packed(1),
           [](const planes&, planes& to, picture_size size) { fill_plane(to[0], size, 200); },
           [](const planes&, planes& to, int x, int y, picture_size) { to[0].put(x, y, {200}); }, false});
    check({"copy_uyvy", packed(2), packed(2), CONVERT(copy_uyvy, s[0], d[0], size),
           [](const planes& from, planes& to, int x, int y, picture_size) { to[0].put_word(x, y, from[0].word(x, y)); },
           false});

    // Unlike in the uyvy_to_nv12 case, odd sizes round down here: 5 by 3 pixels have one chroma
    // row of 4 bytes.
    const auto nv12_shapes = [](int width, int height) { return shapes{{width, height}, {width / 2 * 2, height / 2}}; };
    const auto i420_shapes = [](int width, int height) {
        return shapes{{width, height}, {width / 2, height / 2}, {width / 2, height / 2}};
    };
    const auto to_nv12 = [](const planes& from, planes& to, int x, int y, picture_size size) {
        to[0].put(x, y, {from[0].byte(x, y)});
        // Writing chroma from odd lines only means that an unpaired last line writes none. An odd
        // width leaves its last column without chroma as well: for width 5 and x = 4, x | 1 is 5.
        if (y % 2 == 0 || (x | 1) == size.width) return;
        // Two source planes mean that chroma is already interleaved. With three, even columns take
        // from plane 1 and odd ones from plane 2.
        to[1].put(x, y / 2, {from.size() == 2 ? from[1].byte(x, y / 2) : from[1 + x % 2].byte(x / 2, y / 2)});
    };
    check({"copy_nv12", nv12_shapes, nv12_shapes, CONVERT(copy_nv12, s[0], s[1], d[0], d[1], size), to_nv12, false});
    check({"i420_to_nv12", i420_shapes, nv12_shapes, CONVERT(i420_to_nv12, s[0], s[1], s[2], d[0], d[1], size), to_nv12,
           false});
}

/// What `convert` makes of one pair of pixels.
template <class Convert, class... Options>
bytes pair_through(Convert convert, const bytes& from, std::size_t result_size, Options... options) {
    bytes to(result_size);
    // There is only one row, so a stride of 0 is enough.
    convert({from.data(), 0}, {to.data(), 0}, {2, 1}, options...);
    return to;
}

TEST(pixel_conversion, known_rgb_pixels) {
    const struct {
        decltype(&bgr_to_uyvy) convert;
        const char* pixels;
        bytes uyvy;
    } cases[] = {
        {rgbx_to_uyvy, "ffffff00 ffffff00", {127, 235, 128, 235}},
        {rgbx_to_uyvy, "000000ff 000000ff", {128, 16, 128, 16}},
        {rgbx_to_uyvy, "ff000000 ff000000", {102, 61, 239, 61}},
        {rgbx_to_uyvy, "00ff0000 00ff0000", {41, 173, 26, 173}},
        {rgbx_to_uyvy, "0000ff00 0000ff00", {239, 31, 118, 31}},
        {bgrx_to_uyvy, "0000ff00 ff000000", {102, 61, 118, 31}},  // U of the red pixel, V of the blue one
        {bgr_to_uyvy, "ffffffff ffffffff", {127, 236, 128, 236}},
        {bgr_to_uyvy, "00ff00ff 00ff00ff", {41, 174, 26, 174}},
        {bgr_to_uyvy, "ffffff80 ffffff80", {127, 126, 128, 126}},
        {bgr_to_uyvy, "12345600 ffffff00", {128, 16, 128, 16}},
    };
    for_each_vector_target([&] {
        for (const auto& [convert, pixels, uyvy] : cases)
            EXPECT_EQ(pair_through(convert, from_hex(pixels), 4), uyvy) << pixels;
    });
}

TEST(pixel_conversion, known_uyvy_pixels) {
    const bytes white_black = {128, 235, 128, 16}, red = {102, 63, 240, 63};
    for_each_vector_target([&] {
        // The four-byte form turns luma 235 into 253, while the 24-bit form below reaches 255 for
        // the same input. The two calculations differ, so neither can stand in for the other.
        EXPECT_EQ(pair_through(uyvy_to_bgra, white_black, 8, bt709), (bytes{253, 253, 253, 255, 0, 0, 0, 255}));
        EXPECT_EQ(pair_through(uyvy_to_bgra, red, 8, bt601), (bytes{2, 0, 232, 255, 2, 0, 232, 255}));
        EXPECT_EQ(pair_through(uyvy_to_rgba, red, 8, bt709), (bytes{255, 0, 2, 255, 255, 0, 2, 255}));
        EXPECT_EQ(pair_through(uyvy_to_rgb24, white_black, 6, bt601), (bytes{255, 255, 255, 1, 1, 0}));
        EXPECT_EQ(pair_through(uyvy_to_rgb24, white_black, 6, bt709), (bytes{255, 255, 255, 1, 0, 1}));
        EXPECT_EQ(pair_through(uyvy_to_rgb24, red, 6, bt709), (bytes{1, 1, 255, 1, 1, 255}));
        EXPECT_EQ(pair_through(uyvy_luma_to_alpha, {0, 17, 0, 100}, 2, luma_range::expanded), (bytes{0, 97}));
        // A step of one in luma gives 253 and then 255: 216 * 301 >> 8 and 217 * 301 >> 8.
        EXPECT_EQ(pair_through(uyvy_luma_to_alpha, {0, 233, 0, 234}, 2, luma_range::expanded), (bytes{253, 255}));
    });
}

TEST(pixel_conversion, luma_becomes_alpha_in_place) {
    constexpr int width = 150, height = 3;
    const bytes uyvy = patterned_bytes(2 * width * height);
    for_each_vector_target([&] {
        // A fresh copy for each target, because the conversion overwrites its source.
        bytes picture = uyvy;
        // Output byte i comes from input byte 2 * i + 1, so going forward the writes stay behind
        // the reads, provided that a vector is loaded in full before its result is stored.
        uyvy_luma_to_alpha({picture.data(), 2 * width}, {picture.data(), width}, {width, height});
        for (std::size_t i = 0; i < width * height; ++i) ASSERT_EQ(picture[i], uyvy[2 * i + 1]) << i;
    });
}

TEST(pixel_conversion, one_alpha_byte_makes_ayuv_not_opaque) {
    bytes ayuv(16, 255), uyvy(8), alpha(4);
    const auto is_opaque = [&] {
        return ayuv_to_uyva_opaque({ayuv.data(), 8}, {uyvy.data(), 4}, {alpha.data(), 2}, {2, 2});
    };
    EXPECT_TRUE(is_opaque());
    // This is the alpha of the last pixel in the last row, so a check that stops early or skips
    // the tail would miss it.
    ayuv.back() = 254;
    EXPECT_FALSE(is_opaque());
}

}  // namespace
