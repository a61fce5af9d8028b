/*
 * Plays and checks a numbered live stream. The source's thread sends a picture and its sound on a
 * fixed schedule, and the monitor's thread takes them in, compares them with what their numbers
 * demand and adds to a tally. Other threads fetch the counts, hence the atomic in the one and the
 * mutex in the other.
 */
#include "bench/streaming/streams.h"

#include <utility>

namespace bench {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using timestamp_units = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

constexpr int sample_rate = 48'000;

/// A capture card holds a few frames for a host that is late, and loses the rest.
constexpr int buffered_frames = 4;

/// The monotonic clock is the same in all processes.
timestamp_units now() { return duration_cast<timestamp_units>(steady::now().time_since_epoch()); }

}  // namespace

void tally::operator+=(const tally& other) {
    frames += other.frames;
    lost += other.lost;
    corrupt += other.corrupt;
    reordered += other.reordered;
    skipped += other.skipped;
}

// The thread is the last member, so it starts when the others exist, and is stopped and joined
// before they go.
live_source::live_source(const std::string& name, const std::string& config_json, const moving_picture& picture)
    : picture_(picture), sender_(name, config_json), thread_([this](const std::stop_token& stop) { run(stop); }) {}

void live_source::run(const std::stop_token& stop) {
    const steady::duration period = steady::duration(1s) / picture_.mode.frame_rate;
    steady::time_point due = steady::now();
    for (std::int64_t number = due.time_since_epoch() / period; !stop.stop_requested(); ++number, due += period) {
        // Only `due` moves on here, not `number`, so a skipped picture leaves no gap that the
        // receiver would count as lost. At 60 frames a second this begins at about 67 ms of delay.
        for (; steady::now() - due > buffered_frames * period; due += period) ++skipped_;
        std::this_thread::sleep_until(due);

        QELlib_video_frame_v2_t frame = picture_.frame(number);
        frame.timestamp = now().count();
        sender_.send(frame);
        // Each picture has a block of sound with the same number, of 48,000 / 60 = 800 samples at
        // 60 frames a second.
        sender_.send(test::numbered_sound(number, sample_rate / picture_.mode.frame_rate).record());
    }
}

checking_monitor::checking_monitor(const test::receiver_settings& settings, const moving_picture& picture)
    : picture_(picture),
      decodes_(settings.color_format == QELlib_recv_color_format_native),
      receiver_(settings),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

tally checking_monitor::take_tally() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(tally_, {});
}

std::vector<float> checking_monitor::take_latencies() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(latencies_, {});
}

void checking_monitor::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        // The limited wait lets a request to stop be noticed when no pictures come.
        if (const auto frame = receiver_.try_video(50ms)) note(*frame);
        while (const auto frame = receiver_.try_audio()) note(*frame);
    }
}

void checking_monitor::note(const QELlib_video_frame_v2_t& frame) {
    const std::chrono::duration<float, std::milli> latency = now() - timestamp_units(frame.timestamp);
    const bool is_intact = !decodes_ || picture_.is_shown_by(frame);
    // The first picture gets a step of 1, which counts as nothing. After 10, number 13 is a step
    // of 3 and means two lost; 10 again or 9 is a step below 1, so it is out of order and adds no
    // loss.
    const std::int64_t step = frame.timecode - last_picture_.value_or(frame.timecode - 1);
    last_picture_ = frame.timecode;

    const std::scoped_lock lock(mutex_);
    tally_ += {.frames = 1, .lost = std::max<std::int64_t>(step - 1, 0), .corrupt = !is_intact, .reordered = step < 1};
    latencies_.push_back(latency.count());
}

void checking_monitor::note(const QELlib_audio_frame_v3_t& frame) {
    const bool is_intact = test::numbered_sound::is_held_by(frame);
    // An empty optional is less than any value, so the first block is not late.
    const bool is_late = last_sound_ >= frame.timecode;
    last_sound_ = frame.timecode;

    const std::scoped_lock lock(mutex_);
    tally_ += {.corrupt = !is_intact, .reordered = is_late};
}

}  // namespace bench
