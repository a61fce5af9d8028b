/*
 * Drives Vorq through two codec holders, one that may compress and one that decodes. A scene is
 * drawn in an input layout, compressed under settings from metadata, decoded to an output layout
 * and compared, within a tolerance, with the same scene drawn directly in that layout. Each
 * direction is a submit, which describes the waiting result, and a fetch, which has to ask for
 * something that fits. The holders keep settings and rate control from picture to picture, so the
 * order of calls matters within a test.
 */
#include <gmock/gmock.h>

#include "codecs/codec_holder.h"
#include "codecs/placeholder.h"
#include "tests/codecs/frames.h"

namespace {

using namespace codecs;
using namespace fourcc;
using test::bytes;
using test::name_of;
using test::picture;
using test::scene;

// The leading <other/> makes the reader find <compress> behind another element. Passing an empty
// `more` leaves the quality out.
std::string settings(const std::string& flavour, const std::string& more = "<Q>99</Q>") {
    return "<other/><compress><FourCC>" + flavour + "</FourCC>" + more + "</compress>";
}

struct compressed {
    video_frame_descriptor descriptor;
    bytes frame;  // empty when the picture was refused
};

class vorq_ports : public testing::Test {
protected:
    // Returns an empty result when the submit is refused. Otherwise the frame is fetched into a
    // buffer of exactly the announced size.
    compressed compress(const picture& source, video_frame_descriptor in, const std::string& metadata) {
        in.fourcc = source.layout;
        in.metadata = metadata.empty() ? nullptr : metadata.c_str();
        compressed result;
        if (!compressor.submit(result.descriptor, in, {source.data.data(), source.stride})) return {};
        result.frame.resize(result.descriptor.data_size);
        video_frame_descriptor next;
        // One byte too few must fail and keep the frame waiting, or the fetch after it would have
        // nothing to return.
        EXPECT_FALSE(compressor.fetch(next, result.descriptor, result.frame.data(), result.frame.size() - 1));
        EXPECT_TRUE(compressor.fetch(next, result.descriptor, result.frame.data(), result.frame.size()));
        return result;
    }

    compressed compress(std::uint32_t layout, const scene& shown, const std::string& metadata, int frame_format = 0) {
        return compress(
            picture(layout, shown),
            {.width = shown.width, .height = shown.height, .has_alpha = shown.has_alpha, .frame_format = frame_format},
            metadata);
    }

    // `pending` first describes the decoded picture, then, with its layout replaced, serves as the
    // request, and at last receives what is still waiting. A fourcc of 0 there means that nothing
    // is.
    bool decompress(const compressed& from, picture& to) {
        video_frame_descriptor pending;
        if (!decompressor.submit(pending, from.descriptor, from.frame)) return false;
        pending.fourcc = to.layout;
        return decompressor.fetch(pending, pending, to.data.data(), to.stride) && pending.fourcc == 0;
    }

    // The assertion leaves just this helper, so a loop in the caller goes on to its next layout.
    void expect_picture(const compressed& from, std::uint32_t layout, const scene& shown) {
        picture decoded(layout, shown.width, shown.height);
        ASSERT_TRUE(decompress(from, decoded)) << name_of(layout);
        EXPECT_LE(difference(decoded, picture(layout, shown)), test::tolerance(layout)) << name_of(layout);
    }

    // The test framework builds a new fixture for each test, so no settings leak between tests,
    // while calls inside one test share these two.
    video_codec_holder compressor{0, {}, compression::allowed};
    video_codec_holder decompressor{allow_ffmpeg};
};

TEST_F(vorq_ports, every_input_layout_comes_out_in_every_output_layout) {
    for (const std::uint32_t input : {UYVY, UYVA, P216, PA16, BGRA, BGRX, BGR, AYUV, YUY2, NV12, YV12}) {
        for (const std::uint32_t flavour : {VRQ0, VRQ2, VRQ7}) {
            SCOPED_TRACE(name_of(input) + " as " + name_of(flavour));
            // 70 x 38 leaves 6 columns and 6 lines beyond whole macroblocks, so the padding and
            // the edge column are tested too.
            scene shown{.width = 70, .height = 38, .has_alpha = is_one_of(input, {UYVA, PA16, BGRA, AYUV})};
            const compressed coded = compress(input, shown, settings(name_of(flavour)));
            EXPECT_EQ(coded.descriptor.fourcc, flavour);
            // The flavour decides, not the input: VRQ7 reports alpha even for a layout that has
            // none.
            EXPECT_EQ(coded.descriptor.has_alpha, flavour == VRQ7);

            // The other flavours lose the alpha, so the expected pictures are drawn without it.
            if (flavour != VRQ7) shown.has_alpha = false;
            for (const std::uint32_t output : {UYVY, UYVA, P216, PA16, BGRA, RGBA})
                expect_picture(coded, output, shown);
            shown.has_alpha = false;
            for (const std::uint32_t output : {BGRX, RGBX, RGB}) expect_picture(coded, output, shown);
        }
    }
}

TEST_F(vorq_ports, decodes_a_known_frame_at_either_field_without_touching_it) {
    const bytes white = test::from_hex("62 04 00 00 0c 00 00 ff 4e b1 58 2c 86 61 18 06 03 00 00 03 00 00 03 00 00");
    compressed coded{{.fourcc = VRQ2, .width = 16, .height = 16, .frame_format = frame_formats::field_1}, white};
    coded.frame[2] = 0x77;  // a second field has no use for its field offset
    // Taken after the change above, to show that the decoder doesn't write to the caller's bytes.
    const bytes submitted = coded.frame;
    picture decoded(UYVY, 16, 16);
    ASSERT_TRUE(decompress(coded, decoded));
    EXPECT_THAT(std::span(decoded.data).subspan(15 * decoded.stride + 28, 4), testing::ElementsAre(128, 235, 128, 235));
    EXPECT_EQ(coded.frame, submitted);
}

TEST_F(vorq_ports, fields_stay_apart_however_they_travel) {
    const scene field{.height = 24, .has_alpha = true};
    // The shift makes odd lines differ from even ones, so swapped or blended fields exceed the
    // tolerance.
    const scene frame{.height = 48, .odd_line_shift = 90, .has_alpha = true};
    // A single picture has the offset 4 in bytes 1 to 3, low byte first. Any other value in the
    // first two shows that a second field follows.
    const auto has_two_fields = [](const compressed& coded) {
        return coded.frame.at(1) != 4 || coded.frame.at(2) != 0;
    };

    for (const std::uint32_t input : {BGRA, PA16}) {
        for (const int format : {frame_formats::field_0, frame_formats::field_1})
            expect_picture(compress(input, field, settings("VRQ7"), format), UYVA, field);

        const compressed interleaved = compress(input, frame, settings("VRQ7"), frame_formats::interleaved);
        EXPECT_TRUE(has_two_fields(interleaved));
        expect_picture(interleaved, UYVA, frame);

        // The same picture without a frame format stays in one piece, which shows that the split
        // above came from the format.
        EXPECT_FALSE(has_two_fields(compress(input, frame, settings("VRQ7"))));
        // Here the version in the metadata asks for fields, though the frame format doesn't.
        const compressed as_fields = compress(input, frame, settings("VRQ7", "<Q>99</Q><version>1</version>"));
        EXPECT_TRUE(has_two_fields(as_fields));
        expect_picture(as_fields, PA16, frame);
    }
}

TEST_F(vorq_ports, the_metadata_steers_flavour_and_quality) {
    // The order matters. Empty, broken or foreign metadata keeps the settings of the first step,
    // so the three steps after it expect VRQ0 at 74 again. An unknown Vorq flavour is refused. A
    // byte order mark is skipped, and qualities 50 and 100 are brought to 52 and 96.
    const struct {
        std::string metadata;
        std::uint32_t flavour;
        int quality;
    } steps[] = {
        {settings("vrq0", "<Q>74</Q>"), VRQ0, 74},
        {"", VRQ0, 74},
        {"<compress>", VRQ0, 74},
        {settings("H264"), VRQ0, 74},
        {settings("VRQ3"), 0, 0},
        {"\xEF\xBB\xBF" + settings("VRQ2", "<Q>50</Q>"), VRQ2, 52},
        {settings("VRQ7", "<Q>100</Q>"), VRQ7, 96},
        {settings("VRQ", "<Q>auto</Q>"), VRQ2, 96},
    };
    for (const auto& step : steps) {
        const compressed coded = compress(UYVY, {}, step.metadata);
        EXPECT_EQ(coded.descriptor.fourcc, step.flavour) << step.metadata;
        // The first byte of a standard frame is its quality. A refused picture has no bytes to
        // look at, so it counts as 0.
        EXPECT_EQ(coded.frame.empty() ? 0 : coded.frame[0], step.quality) << step.metadata;
    }
    // Plain VRQ leaves the flavour open: alpha leads to VRQ7, and 3840 columns to VRQ0 even with 2
    // lines.
    EXPECT_EQ(compress(UYVA, {.has_alpha = true}, settings("VRQ")).descriptor.fourcc, VRQ7);
    EXPECT_EQ(compress(UYVY, {.width = 3840, .height = 2}, settings("VRQ")).descriptor.fourcc, VRQ0);
}

TEST_F(vorq_ports, automatic_quality_settles_near_the_target_size) {
    picture noise(UYVY, 320, 240);
    noise.data = test::patterned_bytes(noise.data.size());
    // Brings the samples into 96 to 159, which keeps the noise but lowers its contrast.
    for (std::uint8_t& sample : noise.data) sample = 96 + sample / 4;
    constexpr double target = 15e6 * 1.25 / 8 / 90;  // 320 x 240 x 90 is a point of the table

    for (const int format : {frame_formats::progressive, frame_formats::interleaved}) {
        std::size_t size = 0;
        // The quality adapts from frame to frame, so the same picture is sent 30 times and the
        // last size is the one that counts. The interleaved round starts from where the
        // progressive one ended.
        for (int i = 0; i < 30; ++i)
            size =
                compress(noise,
                         {.width = 320, .height = 240, .frame_rate_n = 90, .frame_rate_d = 1, .frame_format = format},
                         settings("VRQ2", ""))
                    .frame.size();
        // The target is about 26042 bytes, so sizes from about 19531 to 32552 pass.
        EXPECT_NEAR(size, target, target / 4) << format;
    }
}

TEST_F(vorq_ports, pictures_that_can_not_be_coded_are_refused) {
    // Both layouts store chroma at half height, and a single line is refused for them.
    EXPECT_TRUE(compress(NV12, {.height = 1}, settings("VRQ2")).frame.empty());
    EXPECT_TRUE(compress(YV12, {.height = 1}, settings("VRQ2")).frame.empty());
    // RGBA is an output layout; for input the tests use BGRA.
    EXPECT_TRUE(compress(RGBA, {}, settings("VRQ2")).frame.empty());
    EXPECT_TRUE(compress(UYVY, {}, settings("VRQ2"), 4).frame.empty());
    // The descriptor claims 64 columns, but the lines of the picture hold 16.
    EXPECT_TRUE(compress(picture(UYVY, 16, 16), {.width = 64, .height = 16}, settings("VRQ2")).frame.empty());
    // The same settings work for a proper picture, so the refusals above come from the pictures
    // and not from the metadata.
    EXPECT_FALSE(compress(UYVY, {}, settings("VRQ2")).frame.empty());
}

TEST_F(vorq_ports, a_peer_can_not_ask_for_the_compressor) {
    const std::string metadata = settings("VRQ2");
    video_frame_descriptor out;
    // Even with all flag bits set the holder must not compress; the fixture gets that right from a
    // separate constructor argument. 128 bytes is the stride of 64 UYVY pixels.
    EXPECT_FALSE(video_codec_holder(~0ULL).submit(
        out, {.fourcc = UYVY, .width = 64, .height = 48, .metadata = metadata.c_str()}, bytes(128)));
}

TEST_F(vorq_ports, bad_frames_fail_and_the_next_good_one_decodes) {
    const scene shown;
    const compressed good = compress(UYVY, shown, settings("VRQ2"));
    std::vector<compressed> bad;
    // Cuts the frame at every size up to 8 bytes and then in growing steps, so the header and the
    // first length are tested closely and long frames stay quick.
    for (std::size_t size = 0; size < good.frame.size(); size += 1 + size / 8)
        bad.push_back({good.descriptor, bytes(good.frame.begin(), good.frame.begin() + size)});
    // The frame is intact here and the stated size is wrong: zero, negative, or so large that a
    // product of width and height may overflow.
    for (const auto& [width, height] : {std::pair{0, 48}, {64, -1}, {65536, 48}, {65535, 65535}, {INT32_MAX, 2}})
        bad.push_back({{.fourcc = VRQ2, .width = width, .height = height}, good.frame});
    bad.emplace_back(good).descriptor.frame_format = 4;

    for (const compressed& each : bad) {
        picture decoded(BGRA, shown.width, shown.height);
        EXPECT_FALSE(decompress(each, decoded)) << each.frame.size() << " bytes, width " << each.descriptor.width;
        // The same decompressor must take a good frame after each failure, so nothing of the bad
        // one may stay behind.
        expect_picture(good, BGRA, shown);
    }
}

TEST_F(vorq_ports, a_request_that_does_not_fit_leaves_the_frame_pending) {
    const compressed coded = compress(UYVY, {}, settings("VRQ2"));
    video_frame_descriptor pending, next;
    ASSERT_TRUE(decompressor.submit(pending, coded.descriptor, coded.frame));
    // Each copy of the fitting request is spoilt in one field. The null buffer is never reached,
    // as the refusal has to come before any pixel is written.
    std::vector requests(3, pending);
    requests[0].height /= 2;
    requests[1].frame_format = frame_formats::field_0;
    requests[2].fourcc = NV12;
    for (const auto& requested : requests) EXPECT_FALSE(decompressor.fetch(next, requested, nullptr, 0));

    picture decoded(UYVY, pending.width, pending.height);
    ASSERT_TRUE(decompressor.fetch(next, pending, decoded.data.data(), decoded.stride));
    EXPECT_LE(difference(decoded, picture(UYVY, scene{})), test::tolerance(UYVY));
    // Once the frame has been handed out, a further fetch succeeds without a buffer to write to.
    EXPECT_TRUE(decompressor.fetch(next, pending, nullptr, 0));
}

TEST_F(vorq_ports, the_placeholders_are_stills_that_any_receiver_decodes) {
    // Neither 1080 nor 360 is a multiple of 16: both leave 8 lines in the last row of macroblocks.
    for (const auto& [high_quality, width, height] : {std::tuple{true, 1920, 1080}, {false, 640, 360}}) {
        const placeholder still = placeholder_picture(high_quality);
        ASSERT_EQ(std::pair(still.descriptor.width, still.descriptor.height), std::pair(width, height));
        // Above 100 the first byte would mark the extended layout.
        EXPECT_LT(still.frame[0], 100) << "the standard layout";

        picture decoded(UYVY, width, height);
        ASSERT_TRUE(decompress({still.descriptor, {still.frame.begin(), still.frame.end()}}, decoded));
        // Looks at the start of the last line, which is right only if decoding got through to the
        // bottom row: neutral chroma and a dark luma of 48.
        EXPECT_THAT(std::span(decoded.data).last(decoded.stride).first(2), testing::ElementsAre(128, 48));
    }
}

}  // namespace
