/*
 * Tests the header in front of compressed frames, the gate that decides which frames of a stream
 * may be decoded, and the target bit rates. Headers are written byte by byte or cut and altered,
 * to see that payload and extradata are found or refused as a whole. The gate is fed sequence
 * numbers step by step, since its answer depends on the frames before.
 */
#include "codecs/compressed_frame.h"

#include <gmock/gmock.h>

#include "codecs/bit_rate.h"
#include "codecs/compressed_stream_state.h"
#include "core/byte_order.h"
#include "tests/codecs/frames.h"

namespace {

using namespace codecs;
using test::bytes;
using testing::ElementsAre;

constexpr video_frame_descriptor h264{.fourcc = fourcc::H264, .width = 64, .height = 48};

bytes numbered(std::uint16_t sequence, bool keyframe = false) {
    return test::with_header({1}, {.sequence = sequence, .keyframe = keyframe});
}

TEST(compressed_frame, payload_and_extradata_lie_behind_the_header) {
    // The header's first field says 45 bytes while its fields take 44, so the first `ee` still
    // belongs to it and the payload starts behind that. The last byte belongs to nothing and must
    // not turn up in the extradata.
    const bytes frame = test::from_hex(
        "2d000000 48323634 0000000000000000 0000000000000000 3412 000000000000 01000000 02000000 03000000"
        "ee 0102 030405 ee");
    const auto header = compressed_frame_header::read_checked(frame);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->fourcc, fourcc::H264);
    EXPECT_EQ(header->sequence, 0x1234);
    EXPECT_TRUE(header->keyframe);

    EXPECT_THAT(compressed_video_payload(h264, frame), ElementsAre(1, 2));
    EXPECT_THAT(compressed_video_extradata(h264, frame), ElementsAre(3, 4, 5));
    EXPECT_THAT(compressed_audio_payload({.fourcc = fourcc::AAC}, frame), ElementsAre(1, 2));
    EXPECT_THAT(compressed_audio_extradata({.fourcc = fourcc::AAC}, frame), ElementsAre(3, 4, 5));

    // Vorq frames have no such header: the whole frame is the payload, and there is no extradata.
    EXPECT_EQ(compressed_video_payload({.fourcc = fourcc::VRQ7}, frame).size(), frame.size());
    EXPECT_TRUE(compressed_video_extradata({.fourcc = fourcc::VRQ7}, frame).empty());
    EXPECT_TRUE(compressed_video_payload({.fourcc = fourcc::UYVY}, frame).empty());
}

TEST(compressed_frame, a_header_that_is_cut_off_or_lies_gives_nothing) {
    const bytes good = test::with_header({1, 2}, {.extradata = {3}});
    std::vector<bytes> bad;
    for (std::size_t size = 0; size < good.size(); ++size) bad.emplace_back(good.begin(), good.begin() + size);
    // The header size, payload size and extradata size, in this order of offsets.
    for (const std::size_t size_field : {0, 36, 40})
        lib::store_le<std::uint32_t>(&bad.emplace_back(good)[size_field], 0xFFFFFFFF);  // wraps a 32-bit sum

    compressed_stream_state gate;
    for (const bytes& frame : bad) {
        EXPECT_TRUE(compressed_video_payload(h264, frame).empty());
        EXPECT_TRUE(compressed_video_extradata(h264, frame).empty());
        EXPECT_FALSE(gate.accept(h264, frame));
        // The good frame must pass after each bad one, so a refusal can't leave the gate shut for
        // it.
        EXPECT_TRUE(gate.accept(h264, good));
    }
}

TEST(stream_gate, waits_for_a_key_frame_follows_the_wrap_and_stops_at_a_gap) {
    // The first frame is refused for lack of a key frame. From 65534 the numbers go on over 65535
    // to 0; then 1 is missing, so 2 is refused, and so is 3, although it follows 2. Key frame 9
    // starts anew. The repeated 10 is refused too, but it doesn't end the stream, as 11 passes
    // below.
    const struct {
        std::uint16_t sequence;
        bool keyframe, accepted;
    } steps[] = {{1, false, false}, {65534, true, true}, {65535, false, true}, {0, false, true},  {2, false, false},
                 {3, false, false}, {9, true, true},     {10, false, true},    {10, false, false}};
    compressed_stream_state gate;
    for (const auto& step : steps)
        EXPECT_EQ(gate.accept(h264, numbered(step.sequence, step.keyframe)), step.accepted) << step.sequence;

    video_frame_descriptor wider = h264;
    wider.width *= 2;
    // Another size is another stream, which has to start with a key frame. This refusal must not
    // disturb the first stream, which goes on with the same number.
    EXPECT_FALSE(gate.accept(wider, numbered(11)));
    EXPECT_TRUE(gate.accept(h264, numbered(11)));
    gate.reset();
    // After a reset the gate waits for a key frame again.
    EXPECT_FALSE(gate.accept(h264, numbered(1)));
}

TEST(stream_gate, passes_every_frame_of_the_listed_intra_formats_only) {
    using namespace fourcc;
    compressed_stream_state gate;
    // These pass even with an empty frame, so the gate goes by the FourCC alone.
    for (const std::uint32_t code : {VRQ0, VRQ2, VRQ2, VRQ3, VRQ7, UYVY, BGR})
        EXPECT_TRUE(gate.accept({.fourcc = code}, {})) << test::name_of(code);
    // Even a key frame with a good header doesn't help these. `h264` needs its namespace here, as
    // the plain name is the descriptor at the top.
    for (const std::uint32_t code : {VRQ4, VRQ9, vrq2, fourcc::h264, P216, I420, RGBA, 0U})
        EXPECT_FALSE(gate.accept({.fourcc = code}, numbered(0, true))) << test::name_of(code);
}

TEST(bit_rate, follows_the_tables_and_levels_off_beyond_them) {
    EXPECT_EQ(frames_per_second(30000, 1001), 30);
    // A negative rate counts as none; dividing these two as 32-bit numbers would overflow.
    EXPECT_EQ(frames_per_second(INT32_MIN, -1), 0);
    EXPECT_EQ(target_bit_rate(fourcc::VRQ2, 1920, 1080, 30), 112'500'000);
    EXPECT_EQ(target_bit_rate(fourcc::VRQ2, 1920, 1080, 60) / 8 / 60, 275'297);
    EXPECT_EQ(target_bit_rate(fourcc::vrq7, 1920, 1080, 30), 140'625'000);
    EXPECT_EQ(target_bit_rate(fourcc::H264, 1920, 1080, 60), 16'000'000);
    // The largest possible arguments must neither overflow nor go beyond the end of the table.
    EXPECT_EQ(target_bit_rate(fourcc::hevc, INT32_MAX, INT32_MAX, INT32_MAX), 70'000'000);
    EXPECT_EQ(target_bit_rate(fourcc::UYVY, 1920, 1080, 60), 0);
}

}  // namespace
