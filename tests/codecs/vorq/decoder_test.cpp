/*
 * Compares the vorq decoder with a plain reference decoder, on synthetic frames and for every
 * vector target where the helper below is used. Frames come from random levels, from chosen blocks
 * or from hand-written bit strings, and some are cut or damaged afterwards. Both decoders must
 * agree on whether a frame is valid, and on every output byte if it is. Seeds are fixed, so a
 * failing round can be repeated. Several tests keep one decoder across good and bad frames,
 * because a refusal must leave nothing behind that spoils the next picture.
 */
#include "codecs/vorq/decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "codecs/vorq/tables.h"
#include "tests/codecs/vorq/fixtures.h"
#include "tests/codecs/vorq/reference.h"
#include "tests/support/vector_targets.h"

namespace {

using enum vorq::format_code;
using enum vorq::output_format;
using reference::stream_format;
using test::bytes;

/// Levels that no picture gives: from empty macroblocks to blocks that wrap and saturate every stage.
bytes random_frame(const stream_format& stream, unsigned seed) {
    std::minstd_rand random(seed);
    const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
    // The DC level of mid-grey, which is eight times smaller when the stream stores short DC
    // values.
    const int grey = stream.short_dc ? 128 : 1024;
    return reference::write_frame(stream, [&](int x, int y, reference::place at) {
        // Changes every 32 pixels across and every 16 down, so macroblocks that are entirely grey
        // lie beside busy ones. Kind 0 has nothing but the grey level, kind 1 has AC levels in
        // about half of its blocks, and kind 2 in all of them.
        const int kind = (x / 32 + y / 16 + at.component / 3) % 3;
        reference::block levels{kind == 0 || below(2) ? grey : grey + below(2047) - 1023};
        if (kind == 0 || (kind == 1 && below(2))) return levels;

        // Mixes small and huge levels with short and long spans, as these lead to different code
        // words and different transform shortcuts.
        const int largest = std::array{1, 3, 12, 45, 2047}[below(5)], span = std::array{2, 9, 10, 30, 63}[below(5)];
        for (int count = 1 + below(span); count > 0; --count)
            levels[vorq::zigzag_scan[1 + below(span)]] = below(2 * largest + 1) - largest;
        return levels;
    });
}

/// Returns whether the frame is well-formed.
bool expect_reference_result(const bytes& frame, const stream_format& stream, vorq::output_format output,
                             bool with_alpha = true) {
    // Both decoders start from the same filling, so a byte that only one of them writes shows up
    // as a difference.
    const test::planes blank = test::blank_planes(output, stream.width, stream.height);
    test::planes expected = blank;
    const bool valid =
        reference::decode(frame, stream.format, stream.width, stream.height, expected.output(output, with_alpha));

    const auto decoder = vorq::decoder::create(stream.format, stream.width, stream.height, false);
    test::for_each_vector_target([&] {
        // A new copy for each target, or the correct output of the previous one could hide bytes
        // left unwritten.
        test::planes decoded = blank;
        EXPECT_EQ(decoder->decode_frame(frame, decoded.output(output, with_alpha)), valid);
        // A refused frame may have been written in part, so its pixels are not compared.
        EXPECT_TRUE(!valid || decoded == expected);
    });
    return valid;
}

// The reference is itself tested against literal numbers, because the decoder tests are worth no
// more than it is.
TEST(reference, transforms_give_the_known_values) {
    reference::block ramp, checkerboard;
    for (int i = 0; i < 64; ++i) {
        // A horizontal ramp varies along the rows only, so only the first row of coefficients is
        // filled. Its DC is the mean, 256 * 3.5 = 896.
        ramp[i] = 256 * (i % 8);
        // Alternates between 0 and 2047 in both directions. The mean of 1023.5 is cut to 1023.
        checkerboard[i] = (i + i / 8) % 2 * 2047;
    }
    // At quality 99 the first coefficients pass the quantiser unchanged.
    EXPECT_EQ(reference::forward_dct(ramp, 99, false), (reference::block{896, -583, 0, -44, 0, -11, 0, -2}));
    EXPECT_EQ(reference::forward_dct(checkerboard, 99, false)[0], 1023);
    EXPECT_EQ(reference::forward_dct(checkerboard, 99, false)[9], -33);
    // A lone DC of 1028 should give a flat 8 * 1028 + 32 = 8256, but the integer transform is
    // slightly off in some rows: 8258 in the first and 8255 in the fourth. Fast paths for flat
    // blocks have to reproduce this.
    for (int row = 0; const int error : {2, 0, 0, -1, -1, 0, 0, 0})
        EXPECT_EQ(reference::inverse_dct({1028}, true, 90)[8 * row++], 8 * 1028 + 32 + error);
}

TEST(decoder, equals_the_reference_for_every_format_output_and_vector_form) {
    unsigned seed = 0;
    for (const auto format : {yuv420, yuv422, yuv444, yuva422, yuva444})
        for (const auto& [width, height] : {std::pair{1, 1}, {2, 2}, {17, 81}, {91, 37}, {128, 21}})
            for (const std::string_view form : {"standard", "fields", "extended", "short DC"}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << int(format) << ", " << width << "x" << height << ", " << form);
                // Seven qualities against four forms: as the numbers share no factor, a form meets
                // a different quality each time it comes round.
                const int quality = std::array{98, 50, 30, 100, 75, 90, 1}[++seed % 7];
                const stream_format stream{
                    width, height, format, quality, form == "extended" || form == "short DC", form == "short DC"};
                // A field has half the lines, rounded down, so a picture of 37 lines gets two
                // fields of 18. The inverted seed gives the second field other content than the
                // first.
                const stream_format field{width, height / 2, format, quality};
                const bytes frame = form == "fields"
                                        ? reference::join_fields(random_frame(field, seed), random_frame(field, ~seed))
                                        : random_frame(stream, seed);
                for (const auto output : {uyvy, p216})
                    EXPECT_TRUE(expect_reference_result(frame, stream, output, seed % 3 != 0));
            }
}

TEST(decoder, reads_every_code_word) {
    std::vector<reference::block> blocks;
    // One block per run, level and sign that has a word of its own. A run of zeros before the
    // level puts it at scan index run + 1, since index 0 is the DC.
    for (int run = 0; run < 32; ++run)
        for (int level = 1; level <= std::ssize(reference::ac_words(run)); ++level)
            for (const int sign : {1, -1})
                blocks.emplace_back(reference::block{1024})[vorq::zigzag_scan[run + 1]] = sign * level;
    ASSERT_EQ(blocks.size(), 2U * 121);

    // 4:2:2 has 8 blocks in a macroblock, so 31 macroblocks offer 248 places for the 242 blocks. A
    // narrower picture would leave some words untested; the places left over start again from the
    // first block.
    const stream_format stream{16 * 31, 16, yuv422, 90};
    std::size_t next = 0;
    EXPECT_TRUE(expect_reference_result(
        reference::write_frame(stream, [&](int, int, reference::place) { return blocks[next++ % blocks.size()]; }),
        stream, p216));
}

TEST(decoder, transforms_a_lone_level_at_every_scan_index) {
    // Each beside a flat block, whose transform may share a vector with it.
    std::vector<reference::block> blocks;
    // 63 positions with two levels, each followed by a flat block, make 252 blocks. The picture
    // has 64 macroblocks of 8 blocks, so the list is used about twice.
    for (int index = 1; index < 64; ++index)
        for (const int level : {5, -37}) {
            blocks.emplace_back(reference::block{1024})[vorq::zigzag_scan[index]] = level;
            blocks.push_back({1024 + level});
        }

    const stream_format stream{16 * 32, 32, yuv422, 90};
    std::size_t next = 0;
    const bytes frame =
        reference::write_frame(stream, [&](int, int, reference::place) { return blocks[next++ % blocks.size()]; });
    for (const auto output : {uyvy, p216}) EXPECT_TRUE(expect_reference_result(frame, stream, output));
}

TEST(decoder, tells_odd_blocks_from_malformed_ones) {
    // Runs and levels after an escape are written lowest bit first, and levels are offset by 2048.
    // So 011111 is a run of 62, which reaches index 63, the last one. One more level after it, or
    // a run of 63, leaves the block and is refused.
    const std::string escape = "000001", level_0 = "000000000001", level_1 = "100000000001", end = "0110";
    // The higher DC is chosen so that wrapping shows in the output. The blocks that use it place a
    // level in the DC's own row or in the next one. The last two do so with a level of 0, which
    // counts as a coded word although it changes no coefficient.
    const std::string dc_1024 = "100", dc_2048 = "111111111 11111111110";
    const std::pair<std::string, bool> blocks[] = {
        {dc_1024 + end, true},  // transformed, not filled
        {dc_1024 + escape + "011111" + level_1 + end, true},
        {dc_1024 + escape + "011111" + level_1 + "100" + end, false},
        {dc_1024 + escape + "111111" + level_1 + end, false},
        {dc_1024 + "000000000000 1111 0" + end, false},
        {dc_2048 + "0100" + end, true},  // alone in its row, the DC doesn't wrap
        {dc_2048 + "100" + end, true},
        {dc_2048 + escape + "000000" + level_0 + end, true},
        {dc_2048 + escape + "100000" + level_0 + end, true}};
    // One macroblock in 4:2:0 has six blocks, so the block under test is followed by five short
    // ones.
    const stream_format stream{16, 16, yuv420, 90, true};
    for (const auto& [block, valid] : blocks)
        EXPECT_EQ(expect_reference_result(reference::frame_of_bits(stream, {"1 0 0" + block + "10 10 10 10 10"}),
                                          stream, p216),
                  valid)
            << block;
}

TEST(decoder, refuses_skip_runs_that_do_not_fit_the_row) {
    // The row is 40 macroblocks wide. 4000 zeros contain no one bit that could end the run, and
    // the empty row has no bits to read, so both must be refused without reading past the data.
    const stream_format stream{40 * 16, 16, yuv422, 90, true};
    const std::pair<std::string, bool> rows[] = {{"00000 0001010", true},
                                                 {"00000 0001110", false},
                                                 {"00000 0001100", false},
                                                 {std::string(4000, '0'), false},
                                                 {"", false}};
    for (const auto& [row, valid] : rows)
        EXPECT_EQ(expect_reference_result(reference::frame_of_bits(stream, {row}), stream, uyvy), valid) << row;
}

TEST(decoder, leaves_the_edge_column_alone_when_the_frame_has_none) {
    // The 8 pixels beyond the first macroblock are narrower than the 16 that an edge column needs
    // here, so the frame holds nothing for them and the output must keep its filling.
    const stream_format stream{.width = 24, .height = 70, .format = yuv422, .narrowest_edge_column = 16};
    EXPECT_TRUE(expect_reference_result(random_frame(stream, 1), stream, uyvy));
}

TEST(decoder, completes_the_last_column_of_an_odd_width_from_its_left_neighbour_or_grey) {
    // The last pixel of an odd width is the first of a pair whose second lies outside. It repeats
    // its left neighbour if that one was decoded. For width 1 there is no neighbour, and for width
    // 19 with an edge column only from 16 pixels, pixels 16 to 18 are not coded; both cases give
    // grey.
    struct odd_width {
        int width, narrowest_edge_column;
        bool beside_known;
    };
    for (const auto [width, narrowest_edge_column, beside_known] :
         {odd_width{1, 1, false}, {17, 1, true}, {19, 1, true}, {19, 16, false}}) {
        SCOPED_TRACE(testing::Message() << width << " wide, edge column from " << narrowest_edge_column);
        const stream_format stream{
            .width = width, .height = 40, .format = yuva422, .narrowest_edge_column = narrowest_edge_column};
        const bytes frame = random_frame(stream, width);
        const auto decoder = vorq::decoder::create(yuva422, width, stream.height, false);
        for (const vorq::output_format output : {uyvy, p216}) {
            test::planes decoded = test::blank_planes(output, width, stream.height);
            ASSERT_TRUE(decoder->decode_frame(frame, decoded.output(output)));

            // Each byte of the last pixel: its plane, where it lies, the byte of the left pixel that it repeats, and
            // its value in grey. The chroma byte of an even pixel is the first of its pair.
            struct pixel_byte {
                int plane, at, repeats, grey;
            };
            const int x = width - 1;
            // For width 19 in uyvy the last pixel is 18: its luma byte 37 repeats byte 35, while
            // its chroma byte 36 goes back a whole pair to byte 32. In p216 a sample is two bytes
            // with the low one first, so grey is 0x00 and then 0x80.
            const auto bytes_of_last =
                output == uyvy ? std::vector<pixel_byte>{{0, 2 * x, 2 * x - 4, 0x80},
                                                         {0, 2 * x + 1, 2 * x - 1, 0x80},
                                                         {1, x, x - 1, 0xff}}
                               : std::vector<pixel_byte>{{0, 2 * x, 2 * x - 2, 0x00}, {0, 2 * x + 1, 2 * x - 1, 0x80},
                                                         {1, 2 * x, 2 * x - 4, 0x00}, {1, 2 * x + 1, 2 * x - 3, 0x80},
                                                         {2, 2 * x, 2 * x - 2, 0xff}, {2, 2 * x + 1, 2 * x - 1, 0xff}};
            for (int y = 0; y < stream.height; ++y)
                for (const auto [plane, at, repeats, grey] : bytes_of_last) {
                    const std::uint8_t* const line = decoded.data[plane].data() + y * decoded.strides[plane];
                    EXPECT_EQ(line[at], beside_known ? line[repeats] : grey) << "plane " << plane << ", line " << y;
                }
        }
        EXPECT_TRUE(expect_reference_result(frame, stream, uyvy));
        EXPECT_TRUE(expect_reference_result(frame, stream, p216));
    }
}

TEST(decoder, takes_a_single_field_whatever_its_field_offset) {
    const stream_format stream{38, 70, yuva422};
    const bytes frame = random_frame(stream, 1);
    test::planes expected = test::blank_planes(uyvy, 38, 70), decoded = expected;
    ASSERT_TRUE(reference::decode(frame, yuva422, 38, 70, expected.output(uyvy)));
    EXPECT_TRUE(vorq::decoder::create(yuva422, 38, 70)
                    ->decode_picture(reference::join_fields(frame, bytes(4)), decoded.output(uyvy)));
    EXPECT_TRUE(decoded == expected);
}

TEST(decoder, refuses_every_truncation_and_then_decodes_the_whole_frame) {
    const stream_format standard{20, 18, yuv420}, field{20, 9, yuv420}, extended{20, 18, yuv420, 90, true};
    const auto decoder = vorq::decoder::create(yuv420, 20, 18);
    for (const bytes& frame : {random_frame(standard, 1), random_frame(extended, 2),
                               reference::join_fields(random_frame(field, 3), random_frame(field, 4))}) {
        test::planes expected = test::blank_planes(p216, 20, 18), decoded = expected;
        // Starts with an empty frame and stops one byte short of the whole. Each attempt gets a
        // copy of exactly that length.
        for (auto end = frame.begin(); end != frame.end(); ++end)
            EXPECT_FALSE(decoder->decode_frame(bytes(frame.begin(), end), decoded.output(p216))) << end - frame.begin();
        // The same decoder and the same planes are used after all the refusals, so partial output
        // has to be overwritten and no error may linger.
        EXPECT_TRUE(decoder->decode_frame(frame, decoded.output(p216)));
        EXPECT_TRUE(reference::decode(frame, yuv420, 20, 18, expected.output(p216)));
        EXPECT_TRUE(decoded == expected);
    }
}

TEST(decoder, shares_a_tall_picture_among_its_workers_like_one_thread) {
    // 20 rows of macroblocks: an extended picture is cut into more runs than there are threads to take them.
    constexpr int width = 48, height = 320;
    std::minstd_rand random;
    const auto decoder = vorq::decoder::create(yuv422, width, height);
    for (int round = 0; round < 40; ++round) {
        // Every fourth round is a standard frame; the others are extended and can be divided into
        // runs.
        const stream_format stream{width, height, yuv422, 90, round % 4 != 0};
        bytes frame = random_frame(stream, round + 1);
        // Odd rounds flip one bit. Damage in a single run must make the result of the whole frame
        // false, whichever worker meets it, and the next round uses the same decoder again.
        if (round % 2) frame[random() % frame.size()] ^= 1 << random() % 8;
        test::planes expected = test::blank_planes(uyvy, width, height), decoded = expected;
        const bool valid = reference::decode(frame, yuv422, width, height, expected.output(uyvy));
        SCOPED_TRACE(round);
        EXPECT_EQ(decoder->decode_frame(frame, decoded.output(uyvy)), valid);
        EXPECT_TRUE(!valid || decoded == expected);
    }
}

TEST(decoder, judges_corrupt_frames_like_the_reference) {
    std::minstd_rand random;
    int refused = 0;
    constexpr int rounds = 400;
    for (int round = 0; round < rounds; ++round) {
        const stream_format stream{35, 18, round % 3 ? yuv420 : yuva422, 90, round % 2 == 0};
        bytes frame = random_frame(stream, round + 1);
        // Every fifth round aims at the first 12 bytes, which a random position in the whole frame
        // would seldom hit.
        const std::size_t at = random() % (round % 5 == 0 ? 12 : frame.size());
        // Every seventh round writes a value from 0 to 3, since small numbers favour wrong sizes
        // and long runs of zeros; the rest flip one bit.
        frame[at] = round % 7 == 0 ? random() % 4 : frame[at] ^ 1 << random() % 8;
        SCOPED_TRACE(round);
        refused += !expect_reference_result(frame, stream, uyvy);
    }
    // Of 400 rounds, more than 40 and fewer than 360 must be refused. Otherwise the damage would
    // be testing nearly one outcome alone.
    EXPECT_GT(refused, rounds / 10);
    EXPECT_LT(refused, rounds * 9 / 10);
}

TEST(decoder, is_created_for_the_sizes_that_a_header_can_hold) {
    // 65535 is the largest value of a 16-bit field. One more is refused, as are zero and negative
    // sizes, and create then returns an empty result.
    EXPECT_TRUE(vorq::decoder::create(yuv422, 65535, 65535));
    for (const auto& [width, height] : {std::pair{0, 16}, {16, -1}, {65536, 16}, {16, 65536}})
        EXPECT_FALSE(vorq::decoder::create(yuv422, width, height));
}

}  // namespace
