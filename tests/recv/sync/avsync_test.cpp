#include <gtest/gtest.h>

#include "recv/sync/audio_timeline.h"
#include "tests/recv/sync/test_audio.h"

namespace {

using namespace qel::reference::recv;

constexpr std::int64_t epoch = test::audio_block::epoch;
constexpr std::int64_t frame_duration = 333'667;

/// A source whose samples are their own numbers.
struct avsync_timeline : testing::Test {
    void receive_until(std::int64_t samples, const char* metadata = nullptr) {
        for (; received < samples; received += 1024) {
            test::audio_block block(48'000, 2, 1024, received, [](int channel, std::int64_t i) {
                return static_cast<float>(channel == 0 ? i : -i);
            });
            block.frame.timestamp += received / 1024 % 3 * 4000;  // jitter
            block.frame.metadata = metadata;
            timeline.push(block.frame);
        }
    }

    /// 0 while the audio may still arrive.
    int cut(std::int64_t timestamp, audio_timeline::request wanted = {}) {
        audio_timeline::free(std::exchange(audio, {}));
        const auto answer = timeline.cut(timeline.next_span(timestamp, frame_duration), wanted);
        if (answer) audio = answer->audio;
        return answer ? answer->result : 0;
    }

    ~avsync_timeline() override { audio_timeline::free(audio); }

    audio_timeline timeline;
    std::int64_t received = 0;
    QELlib_audio_frame_v2_t audio{};
};

TEST_F(avsync_timeline, hands_out_every_sample_once_in_spans_of_1601_or_1602) {
    std::int64_t next = 0;
    for (std::int64_t frame = 0; frame < 3000; ++frame) {
        receive_until((frame + 2) * 1602);
        const std::int64_t timestamp = epoch + frame * 10'010'000 / 30;
        ASSERT_EQ(cut(timestamp), QELlib_avsync_result_success);
        ASSERT_TRUE(audio.sample_count == 1601 || audio.sample_count == 1602) << frame << ": " << audio.sample_count;
        ASSERT_EQ(audio.timestamp, timestamp);
        ASSERT_NEAR(static_cast<double>(audio.timecode), static_cast<double>(timestamp - epoch), 5000);
        for (const float sample : plane_of(audio, 1)) ASSERT_EQ(sample, static_cast<float>(-next++));
    }
}

TEST_F(avsync_timeline, gives_each_result) {
    EXPECT_EQ(cut(epoch), QELlib_avsync_result_no_audio_stream);
    receive_until(20'000);
    EXPECT_EQ(cut(epoch, {44'100, 0}), QELlib_avsync_result_other_sample_rate);
    EXPECT_EQ(audio.sample_rate, 48'000);
    for (const std::int64_t out_of_reach : {epoch - 100'000, INT64_MIN, INT64_MAX})
        EXPECT_EQ(cut(out_of_reach), QELlib_avsync_result_no_samples);
    EXPECT_EQ(cut(epoch + 10'000'000), 0);

    EXPECT_EQ(cut(epoch + 1'000'000, {0, 1600}), QELlib_avsync_result_success);
    EXPECT_EQ(audio.sample_count, 1600);
    EXPECT_EQ(audio.data[0], 4800);
    EXPECT_EQ(cut(epoch + 2'000'000, {0, 1000}), QELlib_avsync_result_success_other_count);
    EXPECT_NEAR(audio.sample_count, 1602, 1);
    EXPECT_EQ(cut(epoch + 3'000'000, {0, -5}), QELlib_avsync_result_success);

    timeline.forget_format();
    EXPECT_EQ(cut(epoch), QELlib_avsync_result_no_audio_stream);
}

TEST_F(avsync_timeline, keeps_a_second_and_gives_it_without_a_video_frame) {
    receive_until(100'000, "<a/>");
    audio = timeline.cut_oldest({0, 10}).audio;
    EXPECT_STREQ(audio.metadata, "<a/>");
    audio_timeline::free(audio);

    audio = timeline.cut_oldest({}).audio;
    EXPECT_EQ(audio.metadata, nullptr);
    EXPECT_EQ(audio.sample_count, 47 * 1024 - 10);
    EXPECT_EQ(plane_of(audio, 0).back(), static_cast<float>(received - 1));
    EXPECT_EQ(timeline.cut_oldest({}).result, QELlib_avsync_result_no_samples);
}

}  // namespace
