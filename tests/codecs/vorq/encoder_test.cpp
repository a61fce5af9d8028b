#include "codecs/vorq/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/vorq/decoder.h"
#include "codecs/vorq/encode/encoder_slice.h"
#include "codecs/vorq/encoder_slices.h"
#include "core/byte_order.h"
#include "tests/codecs/vorq/fixtures.h"
#include "tests/codecs/vorq/reference.h"
#include "tests/support/vector_targets.h"

namespace {

using enum vorq::format_code;
using enum vorq::input_format;
using test::bytes;
using test::frame_from;

constexpr std::pair<vorq::input_format, vorq::format_code> codable[] = {
    {uyvy, yuv420},   {uyvy, yuv422},  {uyva, yuv420}, {uyva, yuv422}, {uyva, yuva422}, {p216, yuv420},
    {p216, yuv422},   {p216, yuva422}, {yuy2, yuv420}, {yuy2, yuv422}, {nv12, yuv420},  {nv12_contiguous, yuv420},
    {yuv422p, yuv422}};

/// Every way in which the edges can cut a macroblock, in the first strip of a row and in a later one.
constexpr std::pair<int, int> sizes[] = {{1, 1},   {2, 2},   {5, 21},  {24, 8},  {25, 9},
                                         {12, 28}, {31, 15}, {65, 18}, {86, 83}, {128, 19}};

vorq::picture field_of(vorq::picture frame, int index) {
    for (vorq::source_plane& plane : frame.planes) plane = plane.field(index);
    return frame;
}

TEST(encoder, writes_the_known_frames_and_they_decode_exactly) {
    const test::planes white = test::make_planes(uyvy, 16, 16, [](int, int x, int) { return x % 2 ? 235 : 128; });
    const test::planes grey = test::make_planes(uyvy, 1920, 1080, [](int, int, int) { return 128; });
    std::string empty_rows;
    for (int row = 0; row < 68; ++row) empty_rows += "06 00 00 00 00 c8";

    const std::tuple<vorq::encoder_settings, const test::planes&, std::string> cases[] = {
        {{.width = 16, .height = 16},
         white,
         "62 04 00 00 0c 00 00 ff 4e b1 58 2c 86 61 18 06 03 00 00 03 00 00 03 00 00"},
        {{.width = 16, .height = 16, .extended = true}, white, "c6 10 00 10 00 20 00 00 08 00 00 fd ef 94 aa 0a"},
        {{.width = 1920, .height = 1080, .extended = true}, grey, "c6 80 07 38 04 20 00 00" + empty_rows}};
    for (const auto& [settings, source, hex] : cases) {
        EXPECT_EQ(test::encode(settings, source), test::from_hex(hex));
        test::planes decoded = source;
        std::ranges::fill(decoded.data[0], 0);
        EXPECT_TRUE(vorq::decoder::create(yuv422, settings.width, settings.height)
                        ->decode_frame(test::from_hex(hex), decoded.output(vorq::output_format::uyvy, false)));
        EXPECT_TRUE(decoded == source);
    }
}

TEST(encoder, equals_the_reference_for_every_input_edge_and_vector_form) {
    constexpr int qualities[] = {99, 88, 98, 52, 93, 76, 90};
    int count = 0;
    for (const auto& [input, format] : codable)
        for (const auto& [width, height] : sizes)
            for (const bool extended : {false, true}) {
                const int quality = qualities[count++ % std::size(qualities)];
                const vorq::encoder_settings settings{width, height, input, format, quality, extended, true};
                vorq::encoder_settings in_effect = settings;
                in_effect.short_dc = extended && quality < 92;

                const test::planes source = test::make_planes(input, width, height, test::patchwork);
                const bytes expected = reference::encode(in_effect, source.source());
                SCOPED_TRACE(testing::Message() << "input " << int(input) << ", format " << int(format) << ", " << width
                                                << "x" << height << ", extended " << extended);
                test::for_each_vector_target([&] { EXPECT_TRUE(test::encode(settings, source) == expected); });
            }
}

TEST(encoder, writes_the_same_bytes_with_any_workers) {
    std::array<named_worker_ptr, 9> workers;
    for (named_worker_ptr& worker : workers) worker = named_worker_create(false, "vrqc");
    workers[2].reset();

    const test::planes source = test::make_planes(uyva, 70, 100, test::patchwork);
    for (const bool extended : {false, true})
        for (const std::size_t count : {1, 2, 4, 9}) {
            const vorq::encoder_settings settings{70, 100, uyva, yuva422, 90, extended};
            const auto encoder = vorq::encoder::create(settings, std::span(workers).first(count));
            for (int frame = 0; frame < 2; ++frame)
                EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_progressive(source.source(), to); }),
                          test::encode(settings, source));
        }
}

TEST(encoder, codes_fields_together_or_as_frames_of_their_own) {
    vorq::encoder_settings settings{38, 21, p216, yuva422, 80};
    const test::planes frame = test::make_planes(p216, 38, 42, test::patchwork);
    const vorq::picture even = field_of(frame.source(), 0), odd = field_of(frame.source(), 1);
    const bytes first = reference::encode(settings, even), second = reference::encode(settings, odd);

    auto encoder = vorq::encoder::create(settings);
    EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_interlaced(frame.source(), to); }),
              reference::join_fields(first, second));
    EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_field(even, to, 0); }),
              reference::join_fields(first, bytes(4)));
    EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_field(odd, to, 1); }), second);

    settings.extended = true;
    encoder = vorq::encoder::create(settings);
    EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_field(even, to, 0); }),
              reference::encode(settings, even));
    EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_interlaced(frame.source(), to); }), bytes());
}

TEST(encoder, round_trips_stay_close_to_the_picture) {
    for (const auto format : {yuv420, yuv422, yuva422})
        for (const auto& [input, output] :
             {std::pair{uyva, vorq::output_format::uyvy}, {p216, vorq::output_format::p216}})
            for (const auto& [width, height] : {std::pair{2, 2}, {70, 38}})
                for (const std::string_view form : {"standard", "extended", "fields"}) {
                    const bool fields = form == "fields", deep = input == p216;
                    const test::planes source = test::make_planes(input, width, height, [](int plane, int x, int y) {
                        return 20 + 9 * plane + x % 4 * 10 + x / 2 + y;
                    });
                    const auto encoder = vorq::encoder::create(
                        {width, fields ? height / 2 : height, input, format, 99, form == "extended"});
                    const bytes frame = frame_from([&](auto to) {
                        return fields ? encoder->encode_interlaced(source.source(), to)
                                      : encoder->encode_progressive(source.source(), to);
                    });

                    test::planes decoded = source;
                    for (int plane = 0; plane < 1 + deep + vorq::has_alpha(format); ++plane)
                        for (std::uint8_t& byte : decoded.data[plane]) byte = byte ? 255 : 0;
                    ASSERT_TRUE(vorq::decoder::create(format, width, height)
                                    ->decode_frame(frame, decoded.output(output, vorq::has_alpha(format))));
                    int worst = 0;
                    for (int plane = 0; plane < 3; ++plane)
                        for (std::size_t i = 0; i < source.data[plane].size(); ++i)
                            if (!deep || i % source.strides[plane] % 2 == 1)
                                worst = std::max(worst, std::abs(source.data[plane][i] - decoded.data[plane][i]));
                    EXPECT_LE(worst, 4) << int(format) << " " << int(input) << " " << width << " " << form;
                }
}

TEST(encoder, keeps_a_near_white_block_white_with_short_dc) {
    // One darker pixel gives a level in the first row and still leaves a DC that rounds up.
    reference::block samples;
    samples.fill(2047);
    samples[0] = 1836;
    ASSERT_EQ(reference::forward_dct(samples, 90, true)[0], 256);
    ASSERT_NE(reference::forward_dct(samples, 90, true)[1], 0);

    test::planes source = test::make_planes(p216, 16, 16, [](int, int, int) { return 255; });
    lib::store_le<std::uint16_t>(source.data[0].data(), samples[0] << 5);
    const bytes frame = test::encode({16, 16, p216, yuv422, 90, true, true}, source);
    test::planes decoded = test::blank_planes(vorq::output_format::uyvy, 16, 16);
    ASSERT_TRUE(vorq::decoder::create(yuv422, 16, 16)->decode_frame(frame, decoded.output(vorq::output_format::uyvy)));
    EXPECT_GE(std::ranges::min(decoded.data[0]), 229);
}

TEST(encoder, reads_nothing_past_uyvy_lines_that_end_within_a_pair) {
    for (const int width : {1, 7, 65}) {
        const auto colour = [=](int, int x, int) { return x % 2 ? 200 : x % 4 && width == 1 ? 128 : 60 + x % 4; };
        test::planes tight;
        tight.strides[0] = 2 * width;
        tight.data[0].resize(2 * width * 3);
        for (int i = 0; i < 2 * width * 3; ++i) tight.data[0][i] = colour(0, i % (2 * width), 0);
        const vorq::encoder_settings settings{.width = width, .height = 3, .extended = true};
        EXPECT_EQ(test::encode(settings, tight), test::encode(settings, test::make_planes(uyvy, width, 3, colour)));
    }
}

TEST(encoder, gives_0_for_a_frame_that_does_not_fit_even_after_the_retry) {
    const test::planes noise = test::make_planes(uyva, 320, 240, test::harsh_noise);
    for (const bool extended : {false, true}) {
        const auto encoder = vorq::encoder::create({320, 240, uyva, yuva422, 99, extended});
        bytes ample(1 << 20);
        const std::size_t size = encoder->encode_progressive(noise.source(), ample);
        bytes exact(size), one_short(size - 1);
        EXPECT_GT(size, 320U * 240 * 6);
        EXPECT_EQ(encoder->encode_progressive(noise.source(), exact), size);
        EXPECT_EQ(encoder->encode_progressive(noise.source(), one_short), 0U);
        EXPECT_EQ(encoder->encode_progressive(noise.source(), {}), 0U);

        encoder->set_frame_budget(static_cast<int>(size / 2));
        EXPECT_GT(encoder->encode_progressive(noise.source(), one_short), 0U);
    }

    const auto fields = vorq::encoder::create({320, 16, uyva, yuva422, 99});
    bytes one_short(frame_from([&](auto to) { return fields->encode_interlaced(noise.source(), to); }).size() - 1);
    EXPECT_EQ(fields->encode_interlaced(noise.source(), one_short), 0U);
}

TEST(encoder, writes_the_same_frame_into_any_room_that_holds_it) {
    // One thread codes straight into the output as far as it surely fits, and the rest aside.
    const test::planes noise = test::make_planes(uyva, 320, 240, test::harsh_noise);
    for (const bool extended : {false, true}) {
        const vorq::encoder_settings settings{320, 240, uyva, yuva422, 99, extended};
        const bytes expected = reference::encode(settings, noise.source());
        const auto encoder = vorq::encoder::create(settings);
        for (const std::size_t spare : {0, 1'000, 100'000, 1 << 22}) {
            bytes output(expected.size() + spare, 0xee);
            output.resize(encoder->encode_progressive(noise.source(), output));
            EXPECT_TRUE(output == expected) << "extended " << extended << ", " << spare << " bytes to spare";
        }
    }
}

TEST(encoder, refuses_a_field_offset_or_a_slice_length_beyond_24_bits) {
    // Lines that overlap make a large picture from little memory.
    bytes noise = test::patterned_bytes(1 << 15), output(20 << 20);
    for (std::uint8_t& byte : noise) byte = byte < 128 ? 0 : 255;
    const vorq::picture source{{{{noise.data(), 8}, {noise.data(), 8}}}};
    const vorq::encoder_settings settings{2048, 1296, uyva, yuva422, 99};
    EXPECT_EQ(vorq::encoder::create(settings)->encode_field(source, output, 0), 0U);

    vorq::encoder_slice all_rows(settings, {.end_row = settings.height / 16});
    all_rows.encode({source, settings, vorq::edge_padding::by_input}, vorq::quantiser(99, false));
    EXPECT_LT(all_rows.bytes().size() + 100, output.size()) << "the frame above was refused for want of room";
    EXPECT_FALSE(all_rows.is_valid());
}

TEST(encoder, refuses_what_it_has_no_loader_or_plane_for) {
    for (const auto input : {uyvy, yuy2, nv12_contiguous, p216, uyva, nv12, yuv422p, vorq::input_format{1}})
        for (const auto format : {yuv420, yuv422, yuv444, yuva422, yuva444, vorq::format_code{3}})
            EXPECT_EQ(vorq::encoder::create({16, 16, input, format}) != nullptr,
                      std::ranges::count(codable, std::pair{input, format}) == 1);
    for (const auto& [width, height] : {std::pair{0, 16}, {16, -1}, {65536, 16}, {16, 65536}})
        EXPECT_FALSE(vorq::encoder::create({width, height}));

    for (const auto input : {uyva, p216}) {
        test::planes source = test::make_planes(input, 16, 16, test::patchwork);
        source.data[input == uyva ? 1 : 2] = bytes();
        EXPECT_EQ(test::encode({16, 16, input, yuva422}, source), bytes());
        EXPECT_NE(test::encode({16, 16, input, yuv422}, source), bytes());
    }
}

TEST(encoder_slices, equals_the_reference_with_grey_edges_and_four_zeros_behind) {
    const auto with_zeros = [](bytes frame) {
        frame.resize(frame.size() + 4);
        return frame;
    };
    for (const auto format : {yuv420, yuv422, yuva422})
        for (const auto& [width, lines] : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << width << "x" << lines);
            const test::planes frame = test::make_planes(uyva, width, 2 * lines, test::patchwork);
            const vorq::picture odd = field_of(frame.source(), 1);
            const vorq::encoder_settings field{width, lines, uyva, format};
            const bytes first = reference::encode(field, field_of(frame.source(), 0), true),
                        second = reference::encode(field, odd, true);

            const auto encoder = vorq::encoder_slices::create(format, width, 2 * lines, 98);
            EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_interlaced(frame.source(), to); }),
                      with_zeros(reference::join_fields(first, second)));
            EXPECT_EQ(frame_from([&](auto to) { return encoder->encode_field(odd, to, 1); }), with_zeros(second));
            bytes one_short(second.size() + 3);
            EXPECT_EQ(encoder->encode_field(odd, one_short, 1), 0U);
        }
}

}  // namespace
