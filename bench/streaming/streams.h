#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "bench/streaming/moving_picture.h"
#include "tests/end_to_end/fixtures.h"

// The two ends of a stream of numbered pictures and sound, each with a thread of its own, as a host would have.
namespace bench {

/// What one or several ends have counted.
struct tally {
    std::int64_t frames = 0;     // pictures captured
    std::int64_t lost = 0;       // pictures that were sent between two captured ones
    std::int64_t corrupt = 0;    // pictures and blocks of sound
    std::int64_t reordered = 0;  // likewise
    std::int64_t skipped = 0;    // pictures not sent because the source had fallen behind

    void operator+=(const tally& other);
};

/// Sends in real time. Its numbers begin at the time of its start, so they go on rising when it is restarted.
class live_source {
public:
    live_source(const std::string& name, const std::string& config_json, const moving_picture& picture);

    const test::sender& sender() const { return sender_; }
    tally take_tally() { return {.skipped = skipped_.exchange(0)}; }

private:
    void run(const std::stop_token& stop);

    const moving_picture& picture_;
    const test::sender sender_;
    std::atomic<std::int64_t> skipped_ = 0;
    std::jthread thread_;
};

/// Captures everything and checks it. Compressed pictures are only counted.
class checking_monitor {
public:
    checking_monitor(const test::receiver_settings& settings, const moving_picture& picture);

    /// Both cover the time since their last call. A latency is from the send call to the capture, in milliseconds.
    tally take_tally();
    std::vector<float> take_latencies();

private:
    void run(const std::stop_token& stop);
    void note(const QELlib_video_frame_v2_t& frame);
    void note(const QELlib_audio_frame_v3_t& frame);

    const moving_picture& picture_;
    const bool decodes_;
    const test::receiver receiver_;
    std::optional<std::int64_t> last_picture_, last_sound_;

    std::mutex mutex_;  // guards these two
    tally tally_;
    std::vector<float> latencies_;

    std::jthread thread_;
};

}  // namespace bench
