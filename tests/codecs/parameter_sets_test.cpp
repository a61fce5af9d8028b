/*
 * Checks how parameter_set_reader finds the largest picture that the parameter sets in coded H.264
 * or HEVC data announce. It reads start-coded units at first; adopting a configuration switches it
 * to units behind length prefixes, so adopt must come before such frames. The result distinguishes
 * zero, for data without a parameter set, from no value, for a parameter set that cannot be read.
 */
#include "codecs/ffmpeg/parameter_sets.h"

#include <gmock/gmock.h>

#include "tests/support/coded_pictures.h"

namespace {

using Processing::QEL::Codecs::details::parameter_set_reader;
using enum parameter_set_reader::coding;
using test::coded_pictures::bytes;
namespace coded = test::coded_pictures;

struct sized_case {
    parameter_set_reader::coding kind;
    int width, height;
    // 360 lines take 23 rows of 16, so H.264 counts 368 of them, while the HEVC cases count the
    // exact 360.
    std::int64_t coded_pixels;  // in whole macroblocks for H.264
};

bytes key_frame(const sized_case& each) {
    return each.kind == h264 ? coded::h264_key_frame(each.width, each.height, 0, 1)
                             : coded::hevc_key_frame(each.width, each.height);
}

const sized_case sizes[] = {
    {h264, 640, 360, 640 * 368}, {h264, 1920, 1080, 1920 * 1088}, {h264, 15360, 15360, 15360 * 15360},
    {hevc, 640, 360, 640 * 360}, {hevc, 8192, 4320, 8192 * 4320}, {hevc, 15360, 15360, 15360 * 15360},
};

TEST(parameter_set_reader, finds_the_size_of_a_picture_in_start_coded_units) {
    for (const sized_case& each : sizes) {
        const parameter_set_reader reader(each.kind);
        EXPECT_EQ(reader.most_pixels_in(key_frame(each)), each.coded_pixels) << each.width << "x" << each.height;
    }
}

TEST(parameter_set_reader, reads_frames_as_their_configuration_record_says) {
    for (const sized_case& each : sizes) {
        const bytes frame = key_frame(each);
        parameter_set_reader reader(each.kind);
        const auto configuration = reader.read_configuration(coded::configuration_record(each.kind == hevc, frame));
        ASSERT_TRUE(configuration) << each.width;
        EXPECT_EQ(configuration->most_pixels, each.coded_pixels);
        EXPECT_EQ(configuration->length_size, 4);
        reader.adopt(*configuration);

        const bytes with_lengths = coded::with_lengths(coded::units_of(frame));
        EXPECT_EQ(reader.most_pixels_in(with_lengths), each.coded_pixels) << each.width;
        // The size in the configuration is not carried over to a frame that has no parameter set
        // of its own.
        EXPECT_EQ(reader.most_pixels_in(coded::with_lengths({coded::units_of(frame).back()})), 0) << "a slice alone";
    }
}

TEST(parameter_set_reader, finds_a_parameter_set_behind_a_start_code_inside_a_unit_of_known_length) {
    const bytes small = coded::h264_key_frame(64, 64), large = coded::h264_key_frame(4096, 4096, 0, 1);
    // The slice of the small picture is extended by a whole start-coded large one, and a single
    // length prefix covers both. Trusting the length alone would report 64 * 64.
    bytes hiding = coded::units_of(small).back();
    hiding.insert(hiding.end(), large.begin(), large.end());

    parameter_set_reader reader(h264);
    reader.adopt({0, 4});
    EXPECT_EQ(reader.most_pixels_in(coded::with_lengths({coded::units_of(small).front(), hiding})), 4096 * 4096);
}

TEST(parameter_set_reader, refuses_a_parameter_set_cut_short_and_ignores_other_units) {
    for (const parameter_set_reader::coding kind : {h264, hevc}) {
        const bytes frame = kind == h264 ? coded::h264_key_frame(640, 360) : coded::hevc_key_frame(640, 360);
        // The sequence parameter set is the first unit in H.264 but the second in HEVC.
        const bytes sequence = coded::units_of(frame).at(kind == h264 ? 0 : 1);
        const parameter_set_reader reader(kind);
        bytes cut{0, 0, 1};
        // Keeps the unit header, one byte in H.264 and two in HEVC, and three bytes of content.
        // The unit can still be recognised, but it ends before the size.
        cut.insert(cut.end(), sequence.begin(), sequence.begin() + (kind == h264 ? 1 : 2) + 3);
        EXPECT_FALSE(reader.most_pixels_in(cut).has_value());
        // A start code with nothing behind it, like empty input, counts as no parameter set and
        // not as an error.
        EXPECT_EQ(reader.most_pixels_in(bytes{0, 0, 1}), 0);
        EXPECT_EQ(reader.most_pixels_in({}), 0);
    }
}

}  // namespace
