/*
 * Tests audio decoding through the codec holder: `submit` takes a compressed frame and describes
 * what it decoded, and `fetch` then copies that out as planar floats. The scaled 16-bit format is
 * checked against samples worked out by hand, and Opus against tones that the test encodes itself.
 * Damaged or impossible input must fail without spoiling the good frame after it. A holder whose
 * factory has no codec shows how often one is asked for.
 */
#include <gmock/gmock.h>
#include <opus_multistream.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "codecs/codec_holder.h"
#include "tests/codecs/frames.h"

namespace {

using namespace codecs;
using test::bytes;

// Scales 0.5, 0 and 2; then the samples 32767, -32767 and 0 of the first channel between those of the third.
const bytes own_frame = test::from_hex("0000003f 00000000 00000040  ff7f 0000  0180 ff7f  0000 0180");
constexpr audio_frame_descriptor own_format{.fourcc = fourcc::fowt, .samples = 3, .channels = 3, .sample_rate = 48000};

TEST(own_audio, decodes_scaled_and_silent_channels_once) {
    audio_codec_holder holder(allow_ffmpeg);
    // Three channels of four floats, with a stride of 16 bytes, while a channel has three samples.
    // The 9 that ends each row shows that the padding isn't written.
    std::vector<float> samples(12, 9);
    audio_frame_descriptor pending{.timecode = 7};
    // Nothing has been submitted yet; the failed fetch must leave the descriptor as it was.
    EXPECT_FALSE(holder.fetch(pending, own_format, samples.data(), 16));
    EXPECT_EQ(pending.timecode, 7);

    // An extra byte in front shifts the frame by one, so that its floats and 16-bit samples don't
    // lie at their natural alignment.
    bytes misaligned = own_frame;
    misaligned.insert(misaligned.begin(), 0);
    ASSERT_TRUE(holder.submit(pending, own_format, std::span(misaligned).subspan(1)));
    const audio_frame_descriptor requested = pending;
    EXPECT_FALSE(holder.fetch(pending, own_format, samples.data(), 16)) << "only planar float can be had";
    ASSERT_TRUE(holder.fetch(pending, pending, samples.data(), 16));
    // The first channel is 32767 / 32767 * 0.5 = 0.5, and the third reaches 2, so nothing is
    // clipped to 1. The second has a scale of 0 and no samples in the frame, and must come out as
    // zeros.
    EXPECT_THAT(samples,
                testing::Pointwise(testing::FloatEq(), {.5F, -.5F, 0.F, 9.F, 0.F, 0.F, 0.F, 9.F, 0.F, 2.F, -2.F, 9.F}));
    EXPECT_EQ(pending.samples, 0);
    EXPECT_TRUE(holder.fetch(pending, requested, nullptr, 16));
}

TEST(own_audio, refuses_frames_that_hold_less_than_they_claim) {
    audio_codec_holder holder(allow_ffmpeg);
    audio_frame_descriptor out;
    // Tries every length short of the whole frame. The good frame after each shows that the
    // refusal left the holder usable, and gives `out` a value that the next refusal has to clear.
    for (std::size_t size = 0; size < own_frame.size(); ++size) {
        EXPECT_FALSE(holder.submit(out, own_format, bytes(own_frame.begin(), own_frame.begin() + size))) << size;
        EXPECT_EQ(out.fourcc, 0U);
        EXPECT_TRUE(holder.submit(out, own_format, own_frame)) << size;
    }
    // Besides zero and negative counts, 1 << 30 makes the size in bytes pass 32 bits: 3 channels
    // of 2^30 samples of 2 bytes are 6 * 2^30.
    for (const auto& [samples, channels] : {std::pair{0, 3}, {-1, 3}, {3, 0}, {3, -1}, {1 << 30, 3}, {3, 1 << 30}})
        EXPECT_FALSE(holder.submit(out, {.fourcc = fourcc::fowt, .samples = samples, .channels = channels}, own_frame));
}

/// 20 ms packets in which each channel has a tone of its own.
class opus_source {
public:
    static constexpr int rate = 48000, packet_samples = 960;

    explicit opus_source(int channels) : format{.fourcc = fourcc::Opus, .channels = channels, .sample_rate = rate} {
        bytes mapping(channels);
        std::iota(mapping.begin(), mapping.end(), 0);
        // Channels are paired as far as they go: 3 channels make 2 streams, of which 1 is a stereo
        // pair and the other is mono. The mapping keeps the channels in their order.
        encoder_ = opus_multistream_encoder_create(rate, channels, (channels + 1) / 2, channels / 2, mapping.data(),
                                                   OPUS_APPLICATION_RESTRICTED_LOWDELAY, nullptr);
        opus_multistream_encoder_ctl(encoder_, OPUS_SET_BITRATE(128'000 * channels));
        // The decoded sound lags its source by this many samples, which the comparison has to
        // subtract.
        opus_multistream_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&delay));
    }
    ~opus_source() { opus_multistream_encoder_destroy(encoder_); }

    static float tone(int channel, int time) {
        return 0.4F * std::sin(2 * std::numbers::pi * (430 + 270 * channel) * time / rate);
    }

    bytes next_packet() {
        std::vector<float> samples;
        // `time_` runs on from packet to packet, so the tones have no break between them.
        for (int i = 0; i < packet_samples; ++i, ++time_)
            for (int channel = 0; channel < format.channels; ++channel) samples.push_back(tone(channel, time_));
        bytes packet(8000);
        packet.resize(opus_multistream_encode_float(encoder_, samples.data(), packet_samples, packet.data(), 8000));
        return packet;
    }

    audio_frame_descriptor format;
    opus_int32 delay = 0;

private:
    OpusMSEncoder* encoder_;
    int time_ = 0;
};

TEST(opus_audio, each_channel_matches_its_source) {
    constexpr int length = opus_source::packet_samples, packets = 5;
    // No flags: Opus has to decode without leave to use FFmpeg. The one holder also has to change
    // its codec for each number of channels.
    audio_codec_holder holder(0);
    for (const int channels : {2, 1, 3, 6}) {
        opus_source source(channels);
        std::vector<float> samples(channels * length);
        for (int packet = 0; packet < packets; ++packet) {
            audio_frame_descriptor pending;
            source.format.timecode = packet;
            ASSERT_TRUE(holder.submit(pending, source.format, source.next_packet()));
            ASSERT_EQ(pending.samples, length);
            EXPECT_EQ(pending.timecode, packet);
            ASSERT_TRUE(holder.fetch(pending, pending, samples.data(), length * sizeof(float)));
            EXPECT_EQ(pending.samples, 0);
        }
        // Only the last packet's samples are left, after the codec has settled. They are planar,
        // so `i / length` is the channel and `i % length` the place in the packet; the fifth
        // packet starts at source time 4 * 960, less the delay.
        for (int i = 0; i < channels * length; ++i) {
            const int time = (packets - 1) * length + i % length - source.delay;
            ASSERT_NEAR(samples[i], opus_source::tone(i / length, time), 0.06) << channels << " channels, at " << i;
        }
    }
}

TEST(opus_audio, survives_bad_packets_and_holds_one_frame) {
    opus_source source(2);
    audio_codec_holder holder(allow_ffmpeg);
    audio_frame_descriptor out, pending;
    const bytes corrupt{0xFF, 0xFF};
    EXPECT_FALSE(holder.submit(out, source.format, corrupt));
    EXPECT_FALSE(holder.submit(out, source.format, {}));

    ASSERT_TRUE(holder.submit(pending, source.format, source.next_packet())) << "a bad first packet must not stick";
    // The decoded frame hasn't been fetched, so there is no room for another.
    EXPECT_FALSE(holder.submit(out, source.format, source.next_packet()));
    std::vector<float> samples(2 * pending.samples);
    EXPECT_TRUE(holder.fetch(out, pending, samples.data(), pending.samples * sizeof(float)));
    // A frame can be fetched once.
    EXPECT_FALSE(holder.fetch(out, pending, samples.data(), pending.samples * sizeof(float)));

    EXPECT_FALSE(holder.submit(out, source.format, corrupt));
    EXPECT_TRUE(holder.submit(out, source.format, source.next_packet()));
    // The frame submitted above is still waiting; the reset has to drop it, or the next submit
    // would be refused.
    holder.reset();
    EXPECT_TRUE(holder.submit(out, source.format, source.next_packet()));

    // Opus takes 1 to 255 channels, and 44100 is not among its sample rates.
    for (const auto& [channels, rate] : {std::pair{256, 48000}, {0, 48000}, {-1, 48000}, {2, 44100}})
        EXPECT_FALSE(create_audio_codec({.fourcc = fourcc::Opus, .channels = channels, .sample_rate = rate}));
}

/// A holder whose factory has no codec, and writes down the flags that it is asked with.
struct holder_without_codecs : codec_holder<codec_interface::audio, audio_frame_descriptor, float> {
    // The factory keeps a reference to `asked`, which must therefore outlive the holder.
    holder_without_codecs(std::vector<std::uint64_t>& asked)
        : codec_holder(allow_ffmpeg, [&asked](const audio_frame_descriptor&, std::uint64_t flags) {
              asked.push_back(flags);
              return nullptr;
          }) {}
};

TEST(codec_holder, looks_for_a_missing_codec_only_when_the_format_changes) {
    std::vector<std::uint64_t> asked;
    holder_without_codecs holder(asked);
    audio_frame_descriptor out;
    for (const int channels : {2, 2, 2, 3}) EXPECT_FALSE(holder.submit(out, {.channels = channels}, {}));
    // Four submits ask just four times: for 2 channels with the flag and then without, and the
    // same for 3. The two repeats of the same format don't ask again.
    EXPECT_THAT(asked, testing::ElementsAre(allow_ffmpeg, 0, allow_ffmpeg, 0));
}

}  // namespace
