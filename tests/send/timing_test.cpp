/*
 * Checks which timecodes outgoing frames and texts get, and when a host counts as slow with its
 * key frames. Each call is handed its time as an argument, so no result depends on real time, and
 * each call builds on the state left by the ones before it.
 */
#include <gtest/gtest.h>

#include "send/context/keyframe_state.h"
#include "send/context/send_clock.h"

namespace {

using namespace qel::reference::send;
using namespace std::chrono_literals;
using enum send_clock::media;

constexpr std::int64_t synthesize = QELlib_send_timecode_synthesize, frame = 333'667;

TEST(send_clock, synthesised_timecodes_lie_on_a_grid_unless_frames_come_too_fast) {
    send_clock clock(100 * frame, 5);
    EXPECT_EQ(clock.stamp(video, synthesize, frame, 5), 100 * frame);
    EXPECT_EQ(clock.stamp(video, synthesize, frame, 6), 101 * frame);
    // On the grid the third call would get 102 * frame. It gets 20'855 less, and the shift stays:
    // ten frame lengths after the first call the result is 110 * frame plus the same 312'812.
    EXPECT_EQ(clock.stamp(video, synthesize, frame, 7), 101 * frame + 312'812);
    EXPECT_EQ(clock.stamp(video, synthesize, frame, 5 + 10 * frame), 110 * frame + 312'812);
    EXPECT_EQ(clock.stamp(audio, synthesize, 0, 15), 100 * frame + 10);
}

TEST(send_clock, continues_from_any_timecode_of_the_host) {
    send_clock clock(0, 0);
    EXPECT_EQ(clock.stamp(audio, 70'000, 100, 50), 70'000);
    // 500 ticks after the audio it is 70'500, half way between two steps of 1000; the later one is
    // expected.
    EXPECT_EQ(clock.stamp(video, synthesize, 1000, 550), 71'000);
    // Nothing is compared here. Adding elapsed ticks at either end of the range must not overflow,
    // which a sanitizer build would show.
    for (const std::int64_t extreme : {INT64_MAX - 1, INT64_MIN}) {
        clock.stamp(video, extreme, frame, 0);
        clock.stamp(video, synthesize, frame, 1000);
        clock.metadata_timecode(2000);
    }
}

TEST(send_clock, a_text_takes_the_timecode_of_the_nearer_frame) {
    constexpr std::int64_t start = 1'000'000'000;
    send_clock clock(start, 0);
    clock.stamp(video, synthesize, 1000, 0);
    EXPECT_EQ(clock.metadata_timecode(2'500'000), start);
    // One tick further the frame is too far away, and the text gets its own time.
    EXPECT_EQ(clock.metadata_timecode(2'500'001), start + 2'500'001);
    clock.stamp(audio, synthesize, 1000, 10'000'000);
    EXPECT_EQ(clock.metadata_timecode(10'100'000), start + 10'000'000);
}

TEST(keyframe_state, a_host_is_slow_from_a_late_frame_to_a_key_frame_in_time) {
    keyframe_state state;
    state.request(both_video_streams, 0ms);
    EXPECT_EQ(state.on_inter_coded_frame(true, true, 900ms).now_slow, std::nullopt) << "the first is never late";
    EXPECT_EQ(state.required(), (video_streams{.low = true}));
    EXPECT_EQ(state.on_inter_coded_frame(false, true, 120ms).now_slow, std::nullopt);

    state.request({.high = true}, 1000ms);
    // A repeated request must not restart the wait: 1120 ms is 120 ms after the first request but
    // only 30 ms after this one.
    state.request({.high = true}, 1090ms);
    EXPECT_EQ(state.on_inter_coded_frame(true, false, 1120ms).now_slow, true);
    EXPECT_EQ(state.on_inter_coded_frame(true, true, 1130ms).now_slow, std::nullopt);
    EXPECT_EQ(state.on_inter_coded_frame(true, false, 1140ms).now_slow, std::nullopt);
    state.request({.high = true}, 2000ms);
    // A key frame 100 ms after its request is still in time and ends the slowness.
    EXPECT_EQ(state.on_inter_coded_frame(true, true, 2100ms).now_slow, false);
    EXPECT_FALSE(state.take_request(both_video_streams));
}

}  // namespace
