/*
 * Compares the picture converters with a slow per-pixel reference and with pixels worked out
 * beforehand. A layout plays two parts: called with a width and height it gives the shapes of the
 * source planes, and its pixel() reads one pixel back from them as 8-bit samples. The tests hand
 * both to check(), which builds the planes, fills the expected output through the reference and
 * runs the converter under test. The known-pixel tests pass through no reference, so an error
 * shared by the reference and a converter still shows there.
 */
#include "convert/converters.h"

#include <set>

#include "convert/row_kernels.h"
#include "tests/convert/conversion_check.h"

namespace {

using namespace gorlib;
using namespace test;

// These apply to samples of more than 8 bits; only the last weight, Cb to blue, differs between
// weights_709 and weights_709_deep, 128 against 135.
constexpr rgb_weights weights_709_deep{115, 14, 34, 135}, weights_2020{107, 12, 42, 137};

/// How a source stores its samples.
struct layout {
    // Tells how many chroma rows serve the picture. For a height of 3 the values give 3, 2 and 1
    // rows.
    enum chroma_rows { all, half_rounded_up, half_rounded_down };

    // Bits of a sample that carry its value. Anything but 8 is stored in a 16-bit word, and
    // pixel() shifts that word right by bits - 8.
    int bits;
    // With true, U and V have a plane each at half the width; with false they alternate in one
    // plane, U first.
    bool planar;
    chroma_rows rows;
    // Works only together with planar, since pixel() looks for alpha in plane 3, behind Y, U and
    // V.
    bool alpha = false;

    // Heights of 0 and below pass through unchanged, so the shapes stay empty for them. Rounding
    // down still leaves one row, because a picture one row high needs chroma too.
    int chroma_height(int height) const {
        if (rows == all || height <= 0) return height;
        return rows == half_rounded_up ? (height + 1) / 2 : std::max(height / 2, 1);
    }

    // Gives the shapes in the order in which pixel() and the CONVERT arguments index the planes.
    // Interleaved chroma takes as many bytes a row as luma, half as many pairs of two samples. An
    // odd width would cut the last pair, so pixel() relies on whole_pairs.
    shapes operator()(int width, int height) const {
        const int row_bytes = bits == 8 ? width : 2 * width;
        shapes result{{row_bytes, height}, {planar ? row_bytes / 2 : row_bytes, chroma_height(height)}};
        if (planar) result.push_back(result[1]);
        if (alpha) result.push_back(result[0]);
        return result;
    }

    // Brings a pixel down to 8 bits by dropping low bits without rounding. A 10-bit word of 1024
    // becomes 256, which is no longer a byte; the reference deliberately keeps such values and
    // leaves the clamping to put_rgb.
    yuva pixel(const planes& from, int x, int y, int height) const {
        const auto sample = [&](std::size_t plane, int column, int row) {
            return bits == 8 ? from[plane].byte(column, row) : from[plane].word(column, row) >> (bits - 8);
        };
        // With chroma rounded down, the last row of an odd height has no chroma row of its own and
        // takes the one above. For height 3, row 2 would want chroma row 1, but only row 0 exists,
        // so the minimum picks 0.
        const int row = rows == all ? y : std::min(y / 2, chroma_height(height) - 1);
        // Interleaved pairs start at even columns: columns 4 and 5 both read U at 4 and V at 5.
        return {sample(0, x, y), planar ? sample(1, x / 2, row) : sample(1, x & ~1, row),
                planar ? sample(2, x / 2, row) : sample(1, x | 1, row), alpha ? sample(3, x, y) : 255};
    }
};

// These differ from the host_ pair below only in odd heights, where the last row has chroma of its
// own here and borrows it there. Choosing the wrong one makes the reference disagree at height 3.
constexpr layout yuv420p{8, true, layout::half_rounded_up}, nv12{8, false, layout::half_rounded_up};
constexpr layout host_yuv420p{8, true, layout::half_rounded_down}, host_nv12{8, false, layout::half_rounded_down};
constexpr layout yuv422p{8, true, layout::all}, yuva422p{8, true, layout::all, true};
constexpr layout yuv420p10{10, true, layout::half_rounded_up}, p010{16, false, layout::half_rounded_up};

using converter = decltype(conversion::convert);

// One source layout and one set of weights, with the converters for both byte orders, which must
// agree but for red and blue changing places.
struct rgb_family {
    const char* name;
    layout source;
    rgb_weights weights;
    converter to_bgra, to_rgba;
};

// Builds the name and both function names from the source's spelling, so a layout constant must be
// called as its converters are. The remaining arguments land inside the CONVERT lambda, which is
// where s, d and size get their meaning.
#define RGB_FAMILY(source, weights, ...)                                               \
    rgb_family {                                                                       \
#source " " #weights, source, weights, CONVERT(source##_to_bgra, __VA_ARGS__), \
            CONVERT(source##_to_rgba, __VA_ARGS__)                                     \
    }

// Rows that end in size name no matrix and so check the default one: weights_709 for 8-bit
// sources, weights_2020 for the deeper ones. The other rows pass the matrix that belongs to their
// weights.
const rgb_family rgb_families[] = {
    RGB_FAMILY(yuv420p, weights_709, s[0], s[1], s[2], d[0], size),
    RGB_FAMILY(yuv420p, weights_601, s[0], s[1], s[2], d[0], size, bt601),
    RGB_FAMILY(nv12, weights_709, s[0], s[1], d[0], size),
    RGB_FAMILY(nv12, weights_601, s[0], s[1], d[0], size, bt601),
    RGB_FAMILY(yuv422p, weights_709, s[0], s[1], s[2], d[0], size),
    RGB_FAMILY(yuv422p, weights_601, s[0], s[1], s[2], d[0], size, bt601),
    RGB_FAMILY(yuva422p, weights_709, s[0], s[1], s[2], s[3], d[0], size),
    RGB_FAMILY(yuva422p, weights_601, s[0], s[1], s[2], s[3], d[0], size, bt601),
    RGB_FAMILY(p010, weights_2020, s[0], s[1], d[0], size),
    RGB_FAMILY(p010, weights_709_deep, s[0], s[1], d[0], size, bt709_deep),
    RGB_FAMILY(yuv420p10, weights_2020, s[0], s[1], s[2], d[0], size),
    RGB_FAMILY(yuv420p10, weights_709_deep, s[0], s[1], s[2], d[0], size, bt709_deep),
};

// Insertion fails when two targets hand out the same table, which would mean that one of them is
// tested twice and another not at all. The last check catches a loop that never ran.
TEST(converters, every_vector_target_has_kernels_of_its_own) {
    std::set<const row_kernels*> tables;
    for_each_vector_target([&] { EXPECT_TRUE(tables.insert(&kernels()).second); });
    EXPECT_FALSE(tables.empty());
}

TEST(converters, to_rgb_matches_the_reference) {
    for (const rgb_family& family : rgb_families)
        for (const bool red_first : {false, true}) {
            // The reference holds family and red_first by reference, which works because check()
            // finishes within this round of the loop.
            conversion tested{family.name, family.source, packed(4), red_first ? family.to_rgba : family.to_bgra,
                              [&](const planes& from, planes& to, int x, int y, picture_size size) {
                                  put_rgb(to[0], x, y, family.source.pixel(from, x, y, size.height), family.weights,
                                          red_first);
                              }};
            check(tested);
            // The 8-bit sources have no unused bits, and in p010 each 16-bit word is valid, so a
            // second run would add nothing.
            if (family.source.bits != 10) continue;
            // Random words are out of range, which takes another path than sound samples do.
            tested.sample_mask = 0x3FF;
            // The first run left the patterned words at full 16 bits; this one cuts the sources to
            // 0 to 1023 before converting.
            check(tested);
        }
}

TEST(converters, repacking_matches_the_reference) {
    // Two output bytes a pixel: even columns carry U and Y, odd ones V and Y. The pair shares one
    // chroma sample, so nothing is averaged.
    const auto check_uyvy = [](const char* name, layout source, converter convert) {
        check({name, source, packed(2), convert, [=](const planes& from, planes& to, int x, int y, picture_size size) {
                   put_uyvy(to[0], x, y, source.pixel(from, x, y, size.height));
               }});
    };
    // The 8-bit 4:2:0 sources use the host_ layouts here, although the same formats are read with
    // chroma rounded up on the way to RGB.
    check_uyvy("yuv420p", host_yuv420p, CONVERT(yuv420p_to_uyvy, s[0], s[1], s[2], d[0], size));
    check_uyvy("nv12", host_nv12, CONVERT(nv12_to_uyvy, s[0], s[1], d[0], size));
    check_uyvy("yuv422p", yuv422p, CONVERT(yuv422p_to_uyvy, s[0], s[1], s[2], d[0], size));
    check_uyvy("p010", p010, CONVERT(p010_to_uyvy, s[0], s[1], d[0], size));
    check_uyvy("yuv420p10", yuv420p10, CONVERT(yuv420p10_to_uyvy, s[0], s[1], s[2], d[0], size));

    const auto check_yuva = [](const char* name, layout source, converter convert) {
        check({name, source, packed(4), convert, [=](const planes& from, planes& to, int x, int y, picture_size size) {
                   const yuva pixel = source.pixel(from, x, y, size.height);
                   to[0].put(4 * x, y, {pixel.y, pixel.u, pixel.v, 255});
               }});
    };
    check_yuva("yuv420p_to_yuva", host_yuv420p, CONVERT(yuv420p_to_yuva, s[0], s[1], s[2], d[0], size));
    check_yuva("nv12_to_yuva", host_nv12, CONVERT(nv12_to_yuva, s[0], s[1], d[0], size));
}

TEST(converters, to_semi_planar_matches_the_reference) {
    // The chroma height rounds down here while the source's rounds up. At height 3 the output has
    // one chroma row, and the source's second one is left unread.
    const auto nv12_shapes = [](int width, int height) { return shapes{{width, height}, {width, height / 2}}; };
    // The trailing false lets odd widths through. The reference copies chroma word by word, so at
    // width 33 it ends on a lone U without reading past the row.
    check({"p010_to_nv12", p010, nv12_shapes, CONVERT(p010_to_nv12, s[0], s[1], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put(x, y, {from[0].word(x, y) >> 8});
               // Chroma is written once for two rows, at the odd one. A last row without a
               // partner, such as row 2 of 3, therefore writes none.
               if (y % 2 == 1) to[1].put(x, y / 2, {from[1].word(x, y / 2) >> 8});
           },
           false});
    check({"p010_to_p216", p010, p216_shapes, CONVERT(p010_to_p216, s[0], s[1], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put_word(x, y, from[0].word(x, y));
               // Output has chroma for each row, so source rows are repeated: rows 0 and 1 both
               // take chroma row 0.
               to[1].put_word(x, y, from[1].word(x, y / 2));
           },
           false});
    check({"yuv420p10_to_nv12", yuv420p10, nv12_shapes, CONVERT(yuv420p10_to_nv12, s[0], s[1], s[2], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put(x, y, {from[0].word(x, y) >> 2});
               // Interleaves the two chroma planes: even columns take plane 1 (U), odd ones plane
               // 2 (V), both from column x / 2. For words above 1023, put() keeps the low byte, so
               // 1024 >> 2 = 256 is stored as 0 and not as 255.
               if (y % 2 == 1) to[1].put(x, y / 2, {from[1 + x % 2].word(x / 2, y / 2) >> 2});
           }});
    check({"yuv420p10_to_p216", yuv420p10, p216_shapes, CONVERT(yuv420p10_to_p216, s[0], s[1], s[2], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               to[0].put_word(x, y, from[0].word(x, y) << 6);
               // Moves ten bits to the top of the word, 1023 becoming 0xFFC0. Higher bits fall off
               // in put_word, so out-of-range input wraps here as well.
               to[1].put_word(x, y, from[1 + x % 2].word(x / 2, y / 2) << 6);
           }});
}

/// The first pixel of a row of two equal ones, whose samples are `Sample`s.
template <class Sample>
bytes planar_pixel(decltype(yuv420p_to_bgra) convert, yuva pixel, color_matrix matrix) {
    // Y, Y, U, V in one array serve as three planes: at(0) covers both luma samples, at(2) and
    // at(3) one chroma sample each. That is just enough for a picture of 2 by 1.
    const Sample samples[] = {Sample(pixel.y), Sample(pixel.y), Sample(pixel.u), Sample(pixel.v)};
    const auto at = [&](int i) { return const_plane{reinterpret_cast<const std::uint8_t*>(samples + i), 8}; };
    bytes result(8);
    // The one parameter type fits the 8-bit and the 10-bit converter alike, as they share a
    // signature. The strides are never stepped over with a single row, but must not be 0, since a
    // luma stride of 0 writes nothing.
    convert(at(0), at(2), at(3), {result.data(), 8}, {2, 1}, matrix);
    // Drops alpha and the second pixel.
    result.resize(3);
    return result;
}

TEST(converters, known_8_bit_pixels) {
    // Expected bytes run blue, green, red. For Y = 17 with neutral chroma, 74 * 17 - 1192 = 66,
    // and 66 >> 6 = 1 in each channel; Y = 16 gives -8 and clamps to 0.
    const struct {
        yuva pixel;
        bytes bgr_709, bgr_601;
    } cases[] = {
        {{0, 128, 128}, {0, 0, 0}, {0, 0, 0}},
        {{16, 128, 128}, {0, 0, 0}, {0, 0, 0}},
        {{17, 128, 128}, {1, 1, 1}, {1, 1, 1}},
        {{235, 128, 128}, {253, 253, 253}, {253, 253, 253}},
        {{237, 128, 128}, {255, 255, 255}, {255, 255, 255}},
        {{128, 255, 128}, {255, 101, 129}, {255, 79, 129}},
        {{128, 128, 255}, {129, 61, 255}, {129, 26, 255}},
        {{128, 0, 0}, {0, 225, 0}, {0, 255, 0}},
        {{81, 90, 240}, {0, 23, 255}, {0, 0, 253}},
        {{63, 102, 240}, {2, 0, 255}, {2, 0, 232}},
        {{145, 54, 34}, {1, 215, 0}, {1, 254, 0}},
        {{173, 42, 146}, {9, 190, 213}, {9, 200, 210}},
        {{255, 255, 128}, {255, 248, 255}, {255, 226, 255}},  // blue passes 16 bits
        {{0, 0, 0}, {0, 77, 0}, {0, 135, 0}},
    };
    for_each_vector_target([&] {
        for (const auto& [pixel, bgr_709, bgr_601] : cases) {
            EXPECT_EQ(planar_pixel<std::uint8_t>(yuv420p_to_bgra, pixel, bt709), bgr_709);
            EXPECT_EQ(planar_pixel<std::uint8_t>(yuv420p_to_bgra, pixel, bt601), bgr_601);
        }
    });
}

TEST(converters, known_10_bit_pixels) {
    // The out-of-range rows expect saturation, not wrapping. With U = 2560, u is 640 - 128 = 512,
    // so blue passes 255 and clamps, while BT.2020 green is (8058 - 12 * 512) >> 6 = 29.
    const struct {
        yuva pixel;
        bytes bgr_2020, bgr_709;
    } cases[] = {
        {{67, 512, 512}, {0, 0, 0}, {0, 0, 0}},
        {{512, 512, 512}, {129, 129, 129}, {129, 129, 129}},
        {{940, 512, 512}, {253, 253, 253}, {253, 253, 253}},
        {{600, 400, 700}, {94, 129, 233}, {95, 135, 239}},
        {{326, 360, 960}, {0, 8, 255}, {0, 23, 255}},
        {{1023, 0, 1023}, {2, 216, 255}, {6, 236, 255}},
        {{1023, 1023, 1023}, {255, 169, 255}, {255, 180, 255}},
        {{0, 0, 0}, {0, 89, 0}, {0, 77, 0}},
        // One sample alone is out of range.
        {{1024, 512, 512}, {255, 255, 255}, {255, 255, 255}},
        {{502, 2560, 512}, {255, 29, 125}, {255, 13, 125}},
        {{502, 512, 2560}, {125, 0, 255}, {125, 0, 255}},
    };
    for_each_vector_target([&] {
        for (const auto& [pixel, bgr_2020, bgr_709] : cases) {
            EXPECT_EQ(planar_pixel<std::uint16_t>(yuv420p10_to_bgra, pixel, bt2020), bgr_2020);
            EXPECT_EQ(planar_pixel<std::uint16_t>(yuv420p10_to_bgra, pixel, bt709_deep), bgr_709);
        }
    });
}

// Moves one bad sample through all 128 columns, so a range check that misses some part of a vector
// is found.
TEST(converters, a_10_bit_sample_out_of_range_counts_in_any_column) {
    constexpr int width = 128;
    for_each_vector_target([] {
        for (int x = 0; x < width; ++x) {
            test_plane y({2 * width, 1}, placement::tight, 1), to({4 * width, 1}, placement::tight, 1);
            std::ranges::fill(y.storage, 0);
            // Copied before the bad sample is stored, so chroma stays 0 throughout.
            const test_plane chroma = y;
            y.put_word(x, 0, 1024);
            yuv420p10_to_bgra(y, chroma, chroma, to, {width, 1});
            // Green tells the outcomes apart. A luma of 0 with zero chroma gives 89, which is also
            // what 1024 would give if cut to ten bits; taken at full value it clamps to 255.
            ASSERT_EQ(to.byte(4 * x + 1, 0), 255) << x;
        }
    });
}

TEST(converters, known_repacked_pictures) {
    // The same four chroma bytes are read in two ways: as planes, U is 100, 150 and V is 200, 250;
    // as pairs, they are 100, 150 and then 200, 250.
    const bytes y = {16, 32, 48, 64, 80, 96, 112, 128}, chroma = {100, 150, 200, 250};
    bytes to(16);
    yuv420p_to_uyvy({y.data(), 4}, {chroma.data(), 2}, {chroma.data() + 2, 2}, {to.data(), 8}, {4, 2});
    EXPECT_EQ(to, (bytes{100, 16, 200, 32, 150, 48, 250, 64, 100, 80, 200, 96, 150, 112, 250, 128}));
    nv12_to_uyvy({y.data(), 4}, {chroma.data(), 4}, {to.data(), 8}, {4, 2});
    EXPECT_EQ(to, (bytes{100, 16, 150, 32, 200, 48, 250, 64, 100, 80, 150, 96, 200, 112, 250, 128}));

    // Words are little-endian, so the second byte of each is the one that survives. The pair c0 7f
    // comes out as 7f, which shows that the low byte is cut and not rounded up.
    const bytes y16 = from_hex("0040 4080 c0ff 0001 0010 0020 0030 c040"), uv16 = from_hex("0080 c07f 4020 00e0");
    p010_to_uyvy({y16.data(), 8}, {uv16.data(), 8}, {to.data(), 8}, {4, 2});
    EXPECT_EQ(to, from_hex("80407f80 20ffe001 80107f20 2030e040"));
}

TEST(converters, a_luma_stride_of_0_writes_nothing) {
    const bytes samples = patterned_bytes(16);
    // Chroma and destination keep usable strides, so luma alone must stop the conversion.
    const const_plane y{samples.data(), 0}, chroma{samples.data(), 4};
    bytes to(32, 7);
    nv12_to_bgra(y, chroma, {to.data(), 8}, {2, 2});
    yuv422p_to_uyvy(y, chroma, chroma, {to.data(), 8}, {2, 2});
    p010_to_p216(y, chroma, {to.data(), 8}, {to.data() + 16, 8}, {2, 2});
    EXPECT_EQ(to, bytes(32, 7));
}

}  // namespace
