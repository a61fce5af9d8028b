/*
 * Sends audio through the public send calls and compares the messages that reach a raw receiver
 * byte by byte. Helpers build a plain frame or an AAC packet, and the fixture connects one
 * receiver before a test sends anything. Frames that must be refused go out ahead of a good one,
 * so the first message read also shows that nothing came of them. A new refusal case therefore
 * belongs before the good sends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/fourcc.h"
#include "tests/send/raw_receiver.h"

namespace {

using test::bytes;
using test::from_hex;

// The last argument lands in data_size, which for planar floats acts as the distance in bytes
// between channels: 16 spans four floats even when only three are samples.
QELlib_audio_frame_v3_t audio_frame(std::uint32_t code, int channels, int samples, void* data, int size) {
    QELlib_audio_frame_v3_t frame{48000, channels, samples, 5, code, static_cast<std::uint8_t*>(data), {}, nullptr, 6};
    frame.data_size = size;
    return frame;
}

// Each configuration passed in this file is two bytes, so a frame has 44 + 3 + 2 = 49 bytes.
// Another payload_size changes the header alone: 4 pushes the configuration past the end, and -44
// wraps so that 44 plus it is 2^32, which is offset 0 in a 32-bit sum.
bytes aac_frame(std::string_view config, std::uint32_t payload_size = 3) {
    bytes frame(44 + 3);
    lib::store_le<std::uint32_t>(&frame[4], 255);
    frame[32] = 1;
    lib::store_le<std::uint32_t>(&frame[36], payload_size);
    frame[40] = 2;
    for (const std::uint8_t byte : from_hex(config)) frame.push_back(byte);
    return frame;
}

struct send_audio : testing::Test {
    void send(const QELlib_audio_frame_v3_t& frame) const { QELlib_send_send_audio_v3(source, &frame); }

    // Must stay above the receiver, which is built from it and has to be destroyed first.
    const test::sender source;
    const test::raw_receiver receiver{source};
};

TEST_F(send_audio, floats_travel_as_peaks_and_scaled_samples) {
    float samples[] = {0.5F, -0.5F, 0.25F, 9, 0, 0, 0, 9, -2, 0, 1, 9};
    QELlib_audio_frame_v3_t frame = audio_frame(fourcc::FLTp, 3, 3, samples, 16);
    frame.metadata = "<a/>";
    send(frame);
    const wire::message_ptr message = receiver.read();
    ASSERT_TRUE(message);
    EXPECT_EQ(bytes(message->info().begin(), message->info().end()),
              from_hex("666f7774 03000000 03000000 80bb0000 0500000000000000 0600000000000000 3c612f3e00"));
    // Three peaks come first: 0.5, 0 and 2. The samples follow interleaved, each divided by its
    // channel's peak, and the silent second channel has none. The 9s are padding between channels
    // and must not raise a peak.
    EXPECT_EQ(test::payload_of(message), from_hex("0000003f 00000000 00000040 ff7f 0280 0280 0000 0040 0040"));

    constexpr float infinity = std::numeric_limits<float>::infinity();
    // NaN turns into 0 and leaves the 1 beside it at full scale, an infinite peak flattens its
    // channel to 0, and a tiny peak still scales to full.
    float extremes[] = {NAN, 1, infinity, 1, 1e-36F, 0};
    send(audio_frame(fourcc::FLTp, 3, 2, extremes, 8));
    const bytes payload = test::payload_of(receiver.read());
    ASSERT_EQ(payload.size(), 24);
    EXPECT_EQ(bytes(payload.begin() + 12, payload.end()), from_hex("0000 0000 ff7f ff7f 0000 0000"));

    frame = audio_frame(fourcc::FLTp, 2, 0, samples, 16);
    frame.timecode = QELlib_send_timecode_synthesize;
    send(frame);
    EXPECT_EQ(test::payload_of(receiver.read()), bytes(8));
}

TEST_F(send_audio, interleaved_audio_is_converted_and_sent) {
    std::int16_t samples[] = {32767, 0, -32767, 0};
    // With both counts at INT32_MAX the frame must be dropped, since only four samples exist; the
    // read below gets the second frame.
    QELlib_audio_frame_interleaved_16s_t frame{44100, INT32_MAX, INT32_MAX, 7, 0, samples};
    QELlib_util_send_send_audio_interleaved_16s(source, &frame);
    frame.channel_count = frame.sample_count = 2;
    QELlib_util_send_send_audio_interleaved_16s(source, &frame);
    const wire::message_ptr message = receiver.read();
    EXPECT_EQ(test::payload_of(message), from_hex("0000803f 00000000 ff7f 0280"));
    EXPECT_EQ(wire::audio_info::read(*message)->sample_rate, 44100);
}

TEST_F(send_audio, only_frames_that_a_receiver_can_play_are_sent) {
    bytes data(64, 1), good_aac = aac_frame("1190");
    QELlib_audio_frame_v3_t no_rate = audio_frame(fourcc::FLTp, 1, 4, data.data(), 16);
    no_rate.sample_rate = 0;
    // Each entry spoils one property. In the overflow case 65536 times 65536 is 2^32, which is 0
    // in 32 bits.
    for (const auto& frame :
         {no_rate, audio_frame(fourcc::FLTp, 0, 4, data.data(), 16), audio_frame(fourcc::FLTp, 1, -4, data.data(), 16),
          audio_frame(fourcc::FLTp, 1, 4, nullptr, 16), audio_frame(fourcc::FLTp, 1, 4, data.data(), 0),
          audio_frame(fourcc::FLTp, 65536, 65536, data.data(), 16), audio_frame(fourcc::fowt, 1, 4, data.data(), 16),
          audio_frame(fourcc::Opus, 2, 1000, data.data(), 64), audio_frame(fourcc::Opus, 2, 960, data.data(), -1),
          audio_frame(fourcc::AAC, 2, 960, good_aac.data(), 49)})
        send(frame);
    // 44.1 kHz, one channel, ADTS, and two configurations that lie outside the frame.
    for (bytes aac :
         {aac_frame("1210"), aac_frame("1188"), aac_frame("fff1"), aac_frame("1190", 4), aac_frame("1190", -44)})
        send(audio_frame(fourcc::AAC, 2, 1024, aac.data(), 49));

    // The null pointer ends the list, and 20 + 29 gives the whole 49-byte frame. Planar floats in
    // blocks are refused, so only the AAC pass arrives.
    const std::uint8_t* const blocks[] = {&good_aac[0], &good_aac[20], nullptr};
    const std::int32_t sizes[] = {20, 29};
    const QELlib_frame_scatter_t scatter{blocks, sizes};
    for (const std::uint32_t code : {fourcc::FLTp, fourcc::AAC}) {
        const QELlib_audio_frame_v3_t frame = audio_frame(code, 2, 1024, nullptr, 4);
        QELlib_send_send_audio_scatter(source, &frame, &scatter);
    }
    send(audio_frame(fourcc::Opus, 2, 2880, data.data(), 64));
    // Overwriting the buffer before reading shows that the send no longer needs it once it has
    // returned.
    std::ranges::fill(data, 0);
    EXPECT_EQ(test::payload_of(receiver.read()), good_aac);
    EXPECT_EQ(test::payload_of(receiver.read()), bytes(64, 1));
}

}  // namespace
