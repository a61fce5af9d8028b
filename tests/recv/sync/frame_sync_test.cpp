#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

#include "recv/sync/frame_sync_audio.h"
#include "recv/sync/frame_sync_video.h"
#include "tests/recv/sync/test_audio.h"
#include "tests/support/sandbox.h"

namespace {

using namespace qel::reference::recv;
using testing::Each;
using testing::ElementsAre;
using testing::FloatNear;

struct sine_run {
    int source_rate, host_rate;
    double host_clock;
    int seconds;
};

class frame_sync_sine : public testing::TestWithParam<sine_run> {};

TEST_P(frame_sync_sine, gives_silence_and_then_an_unbroken_tone_from_a_bounded_queue) {
    const sine_run run = GetParam();
    constexpr int samples_per_cycle = 128;
    const test::audio_block source(run.source_rate, 1, 1024, 0, [](int, std::int64_t i) {
        return static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / samples_per_cycle));
    });
    // In a pure tone each sample follows from the two before it.
    const auto recurrence =
        static_cast<float>(2 * std::cos(2 * std::numbers::pi / samples_per_cycle * run.source_rate / run.host_rate));
    const int request = run.host_rate / 30;
    const int captures = 30 * (test::is_emulated() ? std::min(run.seconds, 20) : run.seconds);

    frame_sync_audio sync;
    float previous = 0, before_that = 0;
    double source_time = 0;
    for (int n = 0; n < captures; ++n) {
        for (; source_time <= n / (30 * run.host_clock); source_time += 1024.0 / run.source_rate)
            sync.push(source.frame);
        const QELlib_audio_frame_v2_t frame = sync.capture(run.host_rate, 1, request);
        ASSERT_EQ(frame.sample_count, request);
        float peak = 0, worst_step = 0;
        for (const float sample : plane_of(frame, 0)) {
            peak = std::max(peak, sample);
            worst_step = std::max(worst_step, std::abs(sample - (recurrence * previous - before_that)));
            before_that = std::exchange(previous, sample);
        }
        sync.free(frame);
        if (n < 3) {
            ASSERT_EQ(peak, 0) << n;
        } else if (n > 4) {
            ASSERT_NEAR(peak, 1, 0.01) << n;
            ASSERT_LT(worst_step, 0.002) << n;
            ASSERT_LT(sync.queue_depth(), 4 * request) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(clocks, frame_sync_sine,
                         testing::Values(sine_run{48'000, 48'000, 1.003, 3600}, sine_run{48'000, 48'000, 0.997, 3600},
                                         sine_run{44'100, 96'000, 1.003, 30}, sine_run{48'000, 44'100, 0.997, 30}));

/// Channel c holds the constant c + 1.
test::audio_block levels(int channels, std::int64_t first = 0) {
    return {48'000, channels, 1000, first, [](int channel, std::int64_t) { return static_cast<float>(channel + 1); }};
}

TEST(frame_sync_audio, mixes_down_doubles_mono_and_pads_with_silence) {
    const std::pair<int, std::vector<float>> cases[] = {{3, {2.121F}}, {1, {1, 1, 0}}, {2, {1, 2, 0}}, {3, {1, 2}}};
    frame_sync_audio sync;
    for (const auto& [source_channels, expected] : cases) {
        QELlib_audio_frame_v2_t frame{};
        for (int n = 0; n < 6; ++n) {
            sync.free(frame);
            sync.push(levels(source_channels).frame);
            frame = sync.capture(0, static_cast<int>(expected.size()), 1000);
        }
        for (int channel = 0; channel < frame.channel_count; ++channel)
            EXPECT_THAT(plane_of(frame, channel), Each(FloatNear(expected[channel], 0.01F))) << source_channels;
        sync.free(frame);
    }
}

TEST(frame_sync_audio, carries_times_and_metadata_behind_its_lead_of_silence) {
    frame_sync_audio sync;
    sync.free(sync.capture(48'000, 2, 480));
    test::audio_block first = levels(2, 48'000);
    first.frame.metadata = "<a/>";
    sync.push(first.frame);

    for (const std::int64_t timecode : {9'790'000, 9'890'000, 9'990'000}) {
        const QELlib_audio_frame_v2_t frame = sync.capture(48'000, 2, 480);
        EXPECT_EQ(frame.timecode, timecode);
        EXPECT_EQ(frame.timestamp, test::audio_block::epoch + timecode);
        EXPECT_STREQ(frame.metadata, timecode == 9'990'000 ? "<a/>" : nullptr);
        sync.free(frame);
    }
}

TEST(frame_sync_audio, ignores_a_frame_that_would_swell_to_hundreds_of_megabytes) {
    frame_sync_audio sync;
    sync.free(sync.capture(48'000, 16, 1600));
    sync.push(test::audio_block(200, 1, 20'000, 0, [](int, std::int64_t) { return 0.0F; }).frame);
    EXPECT_EQ(sync.queue_depth(), 0);
}

TEST(frame_sync_audio, trims_only_the_excess_and_goes_idle_when_nobody_captures) {
    frame_sync_audio sync;
    sync.free(sync.capture(48'000, 2, 1600));
    sync.push(levels(2).frame);
    sync.trim();
    EXPECT_EQ(sync.queue_depth(), 3360);

    sync.push(levels(2).frame);
    for (int n = 0; n < 2; ++n) sync.free(sync.capture(48'000, 2, 1600));
    const int shallow = sync.queue_depth();
    sync.trim();
    EXPECT_EQ(sync.queue_depth(), shallow);

    for (int n = 0; n < 8; ++n) sync.push(levels(2).frame);
    EXPECT_LE(sync.queue_depth(), 2000);
    QELlib_audio_frame_v2_t huge = levels(2).frame;
    huge.sample_count = INT32_MAX;
    sync.push(huge);
    EXPECT_EQ(sync.queue_depth(), INT32_MAX);
}

TEST(frame_sync_audio, survives_absurd_requests_and_rates) {
    frame_sync_audio sync;
    for (const auto& [rate, channels, samples] :
         {std::array{0, 0, 100}, {-1, 2, 100}, {48'000, 2, 0}, {48'000, 2, INT32_MAX}, {48'000, INT32_MAX, 2}})
        EXPECT_EQ(sync.capture(rate, channels, samples).data, nullptr);

    sync.free(sync.capture(48'000, 2, 100));
    test::audio_block block = levels(2);
    for (const int rate : {0, -1, 1, INT32_MAX}) {
        block.frame.sample_rate = rate;
        sync.push(block.frame);
    }
    EXPECT_EQ(sync.queue_depth(), 0);
    sync.push(levels(2).frame);
    EXPECT_GT(sync.queue_depth(), 1000);
}

/// Frames numbered by their timecode; fields alternate, beginning with field 0.
struct frame_sync_pictures : testing::Test {
    void push(int count, bool fields = false) {
        while (count-- > 0) {
            const auto frame = std::make_shared<QELlib_video_frame_v2_t>();
            frame->data = reinterpret_cast<std::uint8_t*>(frame.get());
            frame->format_type = fields ? 2 + static_cast<int>(pushed.size() % 2) : 1;
            pushed.push_back(frame);
            frame->timecode = std::ssize(pushed);
            sync.push(frame);
        }
    }

    std::vector<std::int64_t> capture(int count, std::int32_t wanted = QELlib_frame_format_type_progressive) {
        std::vector<std::int64_t> numbers;
        while (count-- > 0) {
            const QELlib_video_frame_v2_t frame = sync.capture(wanted);
            numbers.push_back(frame.timecode);
            formats.push_back(frame.format_type);
            sync.free(frame);
        }
        return numbers;
    }

    std::ptrdiff_t alive() const {
        return std::ranges::count_if(pushed, [](const auto& frame) { return !frame.expired(); });
    }

    frame_sync_video sync;
    std::vector<std::weak_ptr<QELlib_video_frame_v2_t>> pushed;
    std::vector<std::int32_t> formats;
};

TEST_F(frame_sync_pictures, are_repeated_and_dropped_and_live_while_the_host_holds_them) {
    EXPECT_THAT(capture(1), ElementsAre(0));
    push(1);
    EXPECT_THAT(capture(2), ElementsAre(1, 1));
    const QELlib_video_frame_v2_t held = sync.capture(QELlib_frame_format_type_progressive);
    push(100);
    EXPECT_LE(alive(), 34);
    EXPECT_THAT(capture(3), ElementsAre(100, 101, 101));
    EXPECT_EQ(alive(), 2);
    sync.free(held);
    EXPECT_EQ(alive(), 1);

    push(3);
    sync.trim();
    EXPECT_THAT(capture(1), ElementsAre(104));
}

TEST_F(frame_sync_pictures, keep_their_field_order) {
    push(5, true);
    EXPECT_THAT(capture(4, QELlib_frame_format_type_interleaved), ElementsAre(3, 4, 5, 5));
    push(1, true);
    EXPECT_THAT(capture(2, QELlib_frame_format_type_interleaved), ElementsAre(5, 6));
    EXPECT_THAT(formats, ElementsAre(2, 3, 2, 3, 2, 3));
}

}  // namespace
