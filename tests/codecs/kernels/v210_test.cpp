/*
 * Tests the v210 kernels against a reference that finds each 10-bit sample by its bit position,
 * then the QELlib frame functions built for the same formats with a literal picture. P216 keeps
 * the ten bits at the top of a 16-bit word, so a sample moves by six bits on its way between the
 * formats. The frame tests go there and back, and also pass frames without data.
 */
#include "codecs/kernels/v210.h"

#include "QELlib.h"
#include "core/fourcc.h"
#include "tests/convert/conversion_check.h"

namespace {

using namespace Processing::QEL::Codecs::details::pixel_conversion;
using namespace test;
using gorlib::picture_size;

/// Up to the last word that holds a sample.
shapes v210_shapes(int width, int height) { return {{(2 * width + 2) / 3 * 4, height}}; }

/// The first bit, in its row, of a pixel's luma (plane 0) or chroma (plane 1).
int first_bit(int x, std::size_t plane) {
    // Six pixels fill 128 bits. Samples start at bit 0, 10 or 20 of a word and the top two bits
    // stay unused, hence the jump from 20 to 32. Pixel 7 has its luma at 128 + 32 = 160, which is
    // byte 20.
    constexpr int in_group[2][6] = {{10, 32, 52, 74, 96, 116}, {0, 20, 42, 64, 84, 106}};
    return x / 6 * 128 + in_group[plane][x % 6];
}

TEST(v210, unpacking_matches_the_reference) {
    check({"v210_to_p216", v210_shapes, p216_shapes, CONVERT(v210_to_p216, s[0], d[0], d[1], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               for (std::size_t plane = 0; plane < 2; ++plane) {
                   const int bit = first_bit(x, plane);
                   // A sample starts at most 4 bits into a byte, so two bytes hold it whole.
                   const int around = from[0].byte(bit / 8, y) | from[0].byte(bit / 8 + 1, y) << 8;
                   // Bits of the following sample end up above bit 15 and do not fit the word; a
                   // sample of 1 becomes 0x0040.
                   to[plane].put_word(x, y, around >> bit % 8 << 6);
               }
           }});
}

TEST(v210, packing_matches_the_reference_and_keeps_all_other_bits) {
    check({"p216_to_v210", p216_shapes, v210_shapes, CONVERT(p216_to_v210, s[0], s[1], d[0], size),
           [](const planes& from, planes& to, int x, int y, picture_size) {
               for (std::size_t plane = 0; plane < 2; ++plane) {
                   const int bit = first_bit(x, plane);
                   int around = to[0].byte(bit / 8, y) | to[0].byte(bit / 8 + 1, y) << 8;
                   // Replaces just the ten bits of this sample in what the destination already
                   // holds, because neighbouring samples share these bytes. The low six bits of
                   // the source word are cut off.
                   around = (around & ~(0x3FF << bit % 8)) | from[plane].word(x, y) >> 6 << bit % 8;
                   to[0].put(bit / 8, y, {around, around >> 8});
               }
           }});
}

QELlib_video_frame_v2_t frame_in(bytes& data, int line_stride) {
    QELlib_video_frame_v2_t frame{};
    frame.data = data.data();
    frame.line_stride = line_stride;
    return frame;
}

TEST(v210, a_frame_of_8_pixels_goes_to_p216_and_back) {
    // The samples count up from 1 in the first row; the second has one, at its end.
    bytes v210 = from_hex(
        "01083000 04146000 07209000 0a2cc000 0d38f000 10000000 00000000 00000000"
        "00000000 00000000 00000000 00000000 00000000 ff030000 00000000 00000000");
    // The 0xEE filling would show through wherever a byte of P216 was not written. With a stride
    // of 16 and two lines, chroma begins at byte 32.
    bytes p216(64, 0xEE), again(64);
    QELlib_video_frame_v2_t source = frame_in(v210, 32), middle = frame_in(p216, 16), result = frame_in(again, 32);
    source.width = 8;
    source.height = 2;
    source.timecode = 77;
    source.metadata = "<a/>";

    QELlib_util_V210_to_P216(&source, &middle);
    // Words are little-endian: the first luma is sample 2, 2 << 6 = 0x0080, and the first chroma
    // is sample 1, 0x0040.
    EXPECT_EQ(p216, from_hex("8000 0001 8001 0002 8002 0003 8003 0004  0000 0000 0000 0000 0000 0000 0000 c0ff"
                             "4000 c000 4001 c001 4002 c002 4003 c003  0000 0000 0000 0000 0000 0000 0000 0000"));
    EXPECT_EQ(middle.fourcc, fourcc::P216);

    QELlib_util_P216_to_V210(&middle, &result);
    EXPECT_EQ(again, v210);
    EXPECT_EQ(result.fourcc, fourcc::V210);
    EXPECT_EQ(result.timecode, 77);
    EXPECT_EQ(result.metadata, source.metadata);
}

TEST(v210, without_data_only_the_record_is_filled_in) {
    bytes data(64, 7);
    for (const auto convert : {QELlib_util_V210_to_P216, QELlib_util_P216_to_V210}) {
        QELlib_video_frame_v2_t full = frame_in(data, 16), empty{};
        full.width = 6;
        full.height = 1;
        convert(&full, &empty);
        EXPECT_EQ(empty.width, 6);
        EXPECT_EQ(empty.data, nullptr);
        // The empty frame now has a size but no data, so a conversion that trusted the size alone
        // would read through null.
        convert(&empty, &full);
        convert(nullptr, &full);
        convert(&full, nullptr);
        EXPECT_EQ(data, bytes(64, 7));
    }
}

}  // namespace
