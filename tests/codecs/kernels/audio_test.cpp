/*
 * Feeds small hand-made frames to the QELlib audio utilities and, at the end, to the
 * audio_conversion kernels, and compares the samples and the record fields with literal values.
 * The path under test runs from planar floats to interleaved 16-bit, 32-bit or float samples and
 * back. The caller supplies the destination's data pointer, plus the channel stride of a planar
 * destination and the reference level of an integer one, while the conversion fills in rates,
 * counts and timecode. Sentinel values in the destinations show which memory was written.
 */
#include <gmock/gmock.h>

#include <bit>
#include <limits>
#include <vector>

#include "QELlib.h"
#include "codecs/kernels/audio_conversion.h"
#include "core/fourcc.h"

namespace {

using testing::ElementsAre;
using frame_16s = QELlib_audio_frame_interleaved_16s_t;
using frame_32s = QELlib_audio_frame_interleaved_32s_t;
using frame_32f = QELlib_audio_frame_interleaved_32f_t;

// One channel with one sample, so the stride of 4 bytes is just the size of that float. The frame
// borrows the pointer, which must outlive it.
QELlib_audio_frame_v2_t one_sample(float* sample) { return {48000, 1, 1, 0, sample, 4, nullptr, 0}; }

TEST(audio_utilities, floats_are_truncated_and_clipped) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // The 16-bit scale is 32767 and the 32-bit scale is 2^31, so -1.0 gives -32767 in one and
    // INT32_MIN in the other. Fractions are cut towards zero: 0.5 * 32767 = 16383.5 becomes 16383.
    // Level 20 divides by 10, so 1.0 gives 3276.7, cut to 3276; in 32 bits 214748364.8 has no
    // float of its own, and the nearest one is 214748368. NaN goes to the upper limit.
    struct {
        float sample;
        int level;
        std::int16_t as_16;
        std::int32_t as_32;
    } cases[] = {
        {1.0F, 0, 32767, INT32_MAX},
        {1.5F, 0, 32767, INT32_MAX},
        {-1.0F, 0, -32767, INT32_MIN},
        {-1.5F, 0, -32768, INT32_MIN},
        {0.5F, 0, 16383, 1 << 30},
        {-0.5F, 0, -16383, -(1 << 30)},
        {0x1p-16F, 0, 0, 1 << 15},
        {1.0F, 20, 3276, 214748368},
        {infinity, 0, 32767, INT32_MAX},
        {-infinity, 0, -32768, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0, 32767, INT32_MAX},
    };
    for (auto& [sample, level, as_16, as_32] : cases) {
        const QELlib_audio_frame_v2_t from = one_sample(&sample);
        // Starts at 1, a value that no case expects, so a conversion that writes nothing fails.
        std::int16_t got_16 = 1;
        std::int32_t got_32 = 1;
        // The reference level is read from the destination, so it has to be set before the call.
        frame_16s to_16{0, 0, 0, 0, level, &got_16};
        frame_32s to_32{0, 0, 0, 0, level, &got_32};
        QELlib_util_audio_to_interleaved_16s_v2(&from, &to_16);
        QELlib_util_audio_to_interleaved_32s_v2(&from, &to_32);
        EXPECT_EQ(got_16, as_16) << sample;
        EXPECT_EQ(got_32, as_32) << sample;
    }
}

TEST(audio_utilities, integers_are_scaled_by_their_reference_level) {
    // The frame type is deduced from the conversion passed in, which lets one lambda serve both
    // integer widths. Here the level belongs to the source frame.
    const auto as_float = []<class Frame>(void (*convert)(const Frame*, QELlib_audio_frame_v2_t*), auto sample,
                                          int level) {
        float result = 0;
        const Frame from{48000, 1, 1, 0, level, &sample};
        QELlib_audio_frame_v2_t to = one_sample(&result);
        convert(&from, &to);
        return result;
    };
    EXPECT_EQ(as_float(QELlib_util_audio_from_interleaved_16s_v2, std::int16_t{32767}, 0), 1.0F);
    EXPECT_FLOAT_EQ(as_float(QELlib_util_audio_from_interleaved_16s_v2, std::int16_t{-32768}, 0), -1.0000305F);
    // Level 20 multiplies by 10 on the way to float: 3276 * 10 / 32767 = 0.99978637. The sample
    // that 1.0 was cut to does not come back as 1.0.
    EXPECT_FLOAT_EQ(as_float(QELlib_util_audio_from_interleaved_16s_v2, std::int16_t{3276}, 20), 0.99978637F);
    EXPECT_EQ(as_float(QELlib_util_audio_from_interleaved_32s_v2, INT32_MIN, 0), -1.0F);
    EXPECT_EQ(as_float(QELlib_util_audio_from_interleaved_32s_v2, 1 << 30, 20), 5.0F);
}

/// Two channels of three samples, with a gap between the channels, there and back again.
template <class Planar, class Interleaved, class Result>
void check_both_ways(Result (*interleave)(const Planar*, Interleaved*),
                     Result (*deinterleave)(const Interleaved*, Planar*),
                     std::remove_pointer_t<decltype(Interleaved::data)> high, decltype(high) low) {
    // The planar record differs between versions: fourcc and metadata are set only where the type
    // has them. The old metadata and timestamp are there to be overwritten by the conversion back.
    const auto planar_in = [](std::vector<float>& samples) {
        Planar frame{};
        frame.data = reinterpret_cast<decltype(frame.data)>(samples.data());
        frame.channel_stride = 16;
        if constexpr (requires { frame.fourcc; }) frame.fourcc = fourcc::FLTp;
        if constexpr (requires { frame.metadata; }) frame.metadata = "<old/>", frame.timestamp = 5;
        return frame;
    };
    // A channel stride of 16 bytes is four floats, so channel 0 is {1, 0, -1}, the 9 is the gap
    // and channel 1 is {0, -1, -1}. The second vector starts with 9 everywhere, so the two are
    // equal at the end only if the gap was left alone.
    std::vector<float> samples{1, 0, -1, 9, 0, -1, -1}, again(7, 9);
    std::vector<decltype(high)> mixed(6, 9);
    Planar source = planar_in(samples), result = planar_in(again);
    source.sample_rate = 44100;
    source.channel_count = 2;
    source.sample_count = 3;
    source.timecode = 77;
    Interleaved middle{};
    middle.data = mixed.data();

    interleave(&source, &middle);
    // Interleaving takes one sample of each channel in turn: (1, 0), (0, -1), (-1, -1).
    EXPECT_THAT(mixed, ElementsAre(high, 0, 0, low, low, low));
    deinterleave(&middle, &result);
    EXPECT_EQ(again, samples);
    // The counts travel through the interleaved record, which began as zeros, while the channel
    // stride is still the one that the caller set.
    EXPECT_EQ(std::tuple(result.sample_rate, result.channel_count, result.sample_count, result.timecode,
                         result.channel_stride),
              std::tuple(44100, 2, 3, 77, 16));
    if constexpr (requires { result.metadata; }) {
        EXPECT_EQ(result.metadata, nullptr);
        EXPECT_EQ(result.timestamp, 0);
    }
}

TEST(audio_utilities, every_form_orders_the_samples_and_fills_in_the_record) {
    // The two levels are the images of 1.0 and -1.0, which is why the 16-bit forms expect -32767
    // and the 32-bit forms INT32_MIN.
    check_both_ways(QELlib_util_audio_to_interleaved_16s, QELlib_util_audio_from_interleaved_16s, 32767, -32767);
    check_both_ways(QELlib_util_audio_to_interleaved_16s_v2, QELlib_util_audio_from_interleaved_16s_v2, 32767, -32767);
    check_both_ways(QELlib_util_audio_to_interleaved_16s_v3, QELlib_util_audio_from_interleaved_16s_v3, 32767, -32767);
    check_both_ways(QELlib_util_audio_to_interleaved_32s_v2, QELlib_util_audio_from_interleaved_32s_v2, INT32_MAX,
                    INT32_MIN);
    check_both_ways(QELlib_util_audio_to_interleaved_32s_v3, QELlib_util_audio_from_interleaved_32s_v3, INT32_MAX,
                    INT32_MIN);
    check_both_ways(QELlib_util_audio_to_interleaved_32f, QELlib_util_audio_from_interleaved_32f, 1, -1);
    check_both_ways(QELlib_util_audio_to_interleaved_32f_v2, QELlib_util_audio_from_interleaved_32f_v2, 1, -1);
    check_both_ways(QELlib_util_audio_to_interleaved_32f_v3, QELlib_util_audio_from_interleaved_32f_v3, 1, -1);
}

TEST(audio_utilities, floats_keep_their_bits) {
    // The exponent is all ones and the top mantissa bit is clear. Arithmetic on such a value
    // usually sets that bit, giving 0x7FC00001, so the samples have to be moved without any
    // calculation, not even a gain of 1.
    constexpr std::uint32_t signalling_nan = 0x7F800001;
    float sample = std::bit_cast<float>(signalling_nan), mixed = 0, again = 0;
    QELlib_audio_frame_v2_t source = one_sample(&sample), result = one_sample(&again);
    frame_32f middle{0, 0, 0, 0, &mixed};
    QELlib_util_audio_to_interleaved_32f_v2(&source, &middle);
    QELlib_util_audio_from_interleaved_32f_v2(&middle, &result);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(again), signalling_nan);
}

TEST(audio_utilities, a_destination_without_data_is_zeroed) {
    float sample = 1;
    const QELlib_audio_frame_v2_t planar = one_sample(&sample);
    frame_16s integers{1, 2, 3, 4, 5, nullptr};
    QELlib_util_audio_to_interleaved_16s_v2(&planar, &integers);
    EXPECT_EQ(std::tuple(integers.sample_rate, integers.timecode, integers.reference_level), std::tuple(0, 0, 0));

    const frame_32f floats{48000, 1, 1, 4, &sample};
    // The call still succeeds: the rate, stride and timestamp go to 0, but the format code has to
    // read FLTp afterwards.
    QELlib_audio_frame_v3_t to{1, 2, 3, 4, fourcc::FLTp, nullptr, {5}, "<old/>", 6};
    EXPECT_TRUE(QELlib_util_audio_from_interleaved_32f_v3(&floats, &to));
    EXPECT_EQ(std::tuple(to.sample_rate, to.channel_stride, to.timestamp, to.fourcc),
              std::tuple(0, 0, 0, fourcc::FLTp));
}

TEST(audio_utilities, bad_input_converts_nothing) {
    float samples[] = {1, 2};
    // Both frames point into one array, at 1 and at 2, so a conversion in either direction would
    // make the two elements equal.
    QELlib_audio_frame_v3_t planar{48000, 1,       1, 0, fourcc::Opus, reinterpret_cast<std::uint8_t*>(samples),
                                   {4},   nullptr, 0};
    frame_32f mixed{44100, 1, 1, 0, samples + 1};
    EXPECT_FALSE(QELlib_util_audio_to_interleaved_32f_v3(&planar, &mixed));
    EXPECT_FALSE(QELlib_util_audio_from_interleaved_32f_v3(&mixed, &planar));
    EXPECT_EQ(std::tuple(planar.sample_rate, mixed.sample_rate), std::tuple(48000, 44100));

    planar.fourcc = fourcc::FLTp;
    EXPECT_FALSE(QELlib_util_audio_to_interleaved_32f_v3(&planar, nullptr));
    EXPECT_FALSE(QELlib_util_audio_from_interleaved_32f_v3(nullptr, &planar));
    // These frames are accepted but hold nothing to convert: a negative count, two counts of
    // INT32_MIN whose product overflows, or no data. A product of two negative counts must not
    // pass for a positive size.
    for (const frame_32f& from : {frame_32f{0, -1, 1, 0, samples + 1}, frame_32f{0, 1, -1, 0, samples + 1},
                                  frame_32f{0, INT32_MIN, INT32_MIN, 0, samples + 1}, frame_32f{0, 1, 1, 0, nullptr}})
        EXPECT_TRUE(QELlib_util_audio_from_interleaved_32f_v3(&from, &planar));
    EXPECT_THAT(samples, ElementsAre(1, 2));
}

TEST(audio_conversion, applies_the_gain) {
    const float floats[] = {1, 2, 3, 4};
    const std::int16_t integers[] = {32767, 0, -32767, 32767};
    // The stride of 12 bytes is three floats for two samples, so index 2 is a gap and keeps its 9.
    // With a gain of 0.5, channel 0 takes 1 and 3 and becomes 0.5 and 1.5.
    std::vector<float> to(5, 9);
    audio_conversion::float_interleaved_to_planar_float(floats, to.data(), 12, 2, 2, 0.5F);
    EXPECT_THAT(to, ElementsAre(0.5, 1.5, 9, 1, 2));
    audio_conversion::int16_interleaved_to_planar_float(integers, to.data(), 12, 2, 2, 2);
    EXPECT_THAT(to, ElementsAre(2, -2, 9, 0, 2));
    audio_conversion::planar_float_copy_scaled(floats, 8, to.data(), 12, 2, 2, 1);
    EXPECT_THAT(to, ElementsAre(1, 2, 9, 3, 4));
    // Source and destination are the same memory here, so scaling in place has to work. The next
    // call has a count of -1 and must leave this result as it is.
    audio_conversion::planar_float_copy_scaled(to.data(), 12, to.data(), 12, 2, 2, -2);
    audio_conversion::planar_float_copy_scaled(floats, 8, to.data(), 12, -1, 2, 1);
    EXPECT_THAT(to, ElementsAre(-2, -4, 9, -6, -8));
}

}  // namespace
