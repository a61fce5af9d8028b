/*
 * Runs the library's frame synchroniser, audio-video synchroniser and genlock against real senders
 * over a connection. In most tests a background thread sends matching sound and pictures, while
 * the test body polls the object under test until the expected result appears. Frames carry
 * numbers, so a check can tell whether a picture or its sound came through intact. Each
 * synchroniser is created after the receiver it draws on and is therefore destroyed before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>

#include "tests/end_to_end/fixtures.h"

namespace {

/// Sends 30 numbered pictures a second, each with its 1600 samples, stamped by their number.
class live_source {
public:
    std::string url() const { return sender_.url(); }
    std::int64_t frames_sent() const { return frames_sent_; }
    // Assigning an empty jthread requests a stop and joins, so nothing more is sent once this
    // returns. The sender itself stays alive, merely silent.
    void stop() { thread_ = {}; }

private:
    void run(const std::stop_token& stop) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t number = 0; !stop.stop_requested(); ++number) {
            // The deadline counts from the start, not from the previous frame, so one late frame
            // doesn't delay all later ones.
            std::this_thread::sleep_until(start + number * std::chrono::microseconds(33'333));
            test::numbered_sound sound(number);
            test::numbered_picture picture(number, 64, 36);
            // Sound and picture share one stamp, which ties them together. Number 0 gives
            // 10'000'000, number 1 gives 10'333'333 and number 30 gives exactly 20'000'000;
            // multiplying before dividing keeps rounding from accumulating.
            sound.record().timestamp = picture.record().timestamp = (number + 30) * 10'000'000 / 30;
            sender_.send(sound.record());
            sender_.send(picture.record());
            ++frames_sent_;
        }
    }

    test::sender sender_;
    std::atomic<std::int64_t> frames_sent_ = 0;
    // Must stay the last member: the thread uses the other two, so it has to start after them and
    // be joined before they are destroyed.
    std::jthread thread_{[this](const std::stop_token& stop) { run(stop); }};
};

template <class Instance>
auto owned(Instance* handle, void (*destroy)(Instance*)) {
    return std::unique_ptr<Instance, void (*)(Instance*)>(handle, destroy);
}

TEST(frame_synchroniser, serves_a_live_source_at_the_hosts_pace) {
    const live_source source;
    const test::receiver receiver({.url = source.url()});
    const auto sync = owned(QELlib_framesync_create(receiver), QELlib_framesync_destroy);

    EXPECT_TRUE(test::eventually([&] {
        QELlib_video_frame_v2_t frame;
        QELlib_framesync_capture_video(sync.get(), &frame, QELlib_frame_format_type_progressive);
        // Evaluated before the frame is freed, since it reads the picture's data.
        const bool shown = frame.data && test::numbered_picture::is_shown_by(frame);
        QELlib_framesync_free_video(sync.get(), &frame);
        return shown;
    }));
    EXPECT_TRUE(test::eventually([&] {
        QELlib_audio_frame_v3_t frame;
        // The source sends 30 times 1600, or 48'000, samples a second, so asking for 441 at 44'100
        // also requires resampling.
        QELlib_framesync_capture_audio_v2(sync.get(), &frame, 44'100, 0, 441);
        const std::span samples(reinterpret_cast<const float*>(frame.data),
                                static_cast<std::size_t>(frame.sample_count));
        // The check for emptiness must come before max, which is undefined for an empty range.
        const bool heard =
            frame.channel_count == 2 && !samples.empty() && std::abs(std::ranges::max(samples) - 0.5F) < 0.01F;
        QELlib_framesync_free_audio_v2(sync.get(), &frame);
        return heard;
    }));
}

TEST(av_synchroniser, gives_a_frame_its_own_audio_until_the_source_stops) {
    live_source source;
    const test::receiver receiver({.url = source.url()});
    const auto sync = owned(QELlib_avsync_create(receiver), QELlib_avsync_destroy);
    const auto synchronize = [&](const QELlib_video_frame_v2_t& video) {
        QELlib_audio_frame_v3_t audio{};
        const QELlib_avsync_result_e result = QELlib_avsync_synchronize(sync.get(), &video, &audio);
        if (result == QELlib_avsync_result_success) {
            EXPECT_EQ(audio.sample_count, 1600);
            // The samples are then judged against the number of the picture they were matched to.
            audio.timecode = video.timecode;
            EXPECT_TRUE(test::numbered_sound::is_held_by(audio));
        }
        QELlib_avsync_free_audio(sync.get(), &audio);
        return result;
    };
    int matched = 0;
    // Matches need not be consecutive. The count grows by at most one per try, so it can't skip 5.
    EXPECT_TRUE(test::eventually([&] { return (matched += synchronize(*receiver.video()) > 0) == 5; }));

    // Taken while the source still sends; the later calls reuse this one picture with altered
    // fields.
    QELlib_video_frame_v2_t last = *receiver.video();
    source.stop();
    last.timestamp = INT64_MAX;
    EXPECT_TRUE(test::eventually([&] { return synchronize(last) == QELlib_avsync_result_no_audio_stream; }));
    last.frame_rate_num = 0;
    EXPECT_EQ(synchronize(last), QELlib_avsync_result_no_samples);
    EXPECT_EQ(QELlib_avsync_synchronize(sync.get(), &last, nullptr), QELlib_avsync_result_invalid_argument);
}

TEST(av_synchroniser, is_destroyed_while_frames_flow) {
    const live_source source;
    const test::receiver receiver({.url = source.url()});
    const auto sync = owned(QELlib_avsync_create(receiver), QELlib_avsync_destroy);
    // Leaving the scope destroys the synchroniser first, while the source is still sending.
    EXPECT_TRUE(test::eventually([&] { return receiver.received().audio_frames > 2; }));
}

TEST(genlock, follows_a_live_source_and_goes_inactive_when_it_stops) {
    live_source source;
    const std::string url = source.url();
    // Holds only a pointer into the string, so `url` must be a named variable that outlives it.
    const QELlib_source_t followed{nullptr, url.c_str()};
    const auto genlock = owned(QELlib_genlock_create(&followed, nullptr), QELlib_genlock_destroy);
    test::numbered_picture own(0, 2, 2);
    {
        // Destroyed at the end of this block with the source still running, while the outer
        // genlock goes on following the same source.
        const auto destroyed_while_frames_flow =
            owned(QELlib_genlock_create(&followed, nullptr), QELlib_genlock_destroy);
        EXPECT_TRUE(test::eventually([&] { return QELlib_genlock_is_active(destroyed_while_frames_flow.get()); }));
    }
    // A stall on either side spoils one stretch, but not every one.
    EXPECT_TRUE(test::eventually([&] {
        // Fifteen waits must span exactly fifteen source frames, such as from 40 to 55. A failed
        // wait or another difference starts a new stretch.
        const std::int64_t first = source.frames_sent();
        for (int n = 0; n < 15; ++n)
            if (!QELlib_genlock_wait_video(genlock.get(), &own.record())) return false;
        return source.frames_sent() - first == 15;
    }));

    source.stop();
    EXPECT_TRUE(test::eventually([&] { return !QELlib_genlock_is_active(genlock.get()); }));
    EXPECT_FALSE(QELlib_genlock_wait_video(genlock.get(), &own.record()));
}

TEST(genlock, lets_the_host_go_when_a_sources_frames_last_no_time) {
    const test::sender source;
    const std::string url = source.url();
    const QELlib_source_t followed{nullptr, url.c_str()};
    const auto genlock = owned(QELlib_genlock_create(&followed, nullptr), QELlib_genlock_destroy);

    std::atomic<bool> has_waited = false;
    // Waits on its own thread because the main one must keep sending meanwhile. Declared after the
    // genlock and the flag, it is joined before either is destroyed.
    const std::jthread host([&](const std::stop_token& stop) {
        test::numbered_picture own(0, 2, 2);
        const auto wait = [&] { return QELlib_genlock_wait_video(genlock.get(), &own.record()); };
        // The first wait on an active source only takes its clock.
        while (!stop.stop_requested() && !has_waited) has_waited = wait() && wait();
    });
    test::numbered_picture instant(0, 16, 16);
    // With so large a numerator, a frame's duration all but vanishes.
    instant.record().frame_rate_num = INT32_MAX;
    EXPECT_TRUE(test::eventually([&] {
        source.send(instant.record());
        return has_waited.load();
    }));
}

}  // namespace
