/*
 * Turns the server's reports into state that the host's threads can wait on, all under one mutex.
 * A new tally, a new count or a key frame request raises a counter and wakes the waits on
 * changed_, while texts from receivers go into a queue with a condition of its own. Waits on the
 * counter compare it with the value last seen, so a change between two calls isn't missed.
 */
#include "send/context/send_status.h"

#include <algorithm>
#include <cstdio>

#include "codecs/compressed_frame.h"
#include "core/clock.h"
#include "wire/metadata_filters.h"

namespace qel::reference::send {
namespace {

constexpr std::size_t max_waiting_texts = 9;

}  // namespace

void send_status::on_metadata(std::int64_t timecode, std::string_view text,
                              const std::shared_ptr<memory::budget_share>& from) {
    if (wire::is_internal_metadata_from_receiver(text)) return;
    received_text arrived{timecode, std::string(text), from};
    const std::size_t bytes = arrived.text.size();
    const std::scoped_lock lock(mutex_);
    // The newest text is the one that matters, so older ones give way to it: those of its own address where that
    // address holds all it may, any where the sender does.
    const auto oldest_of_address = [&] {
        return std::ranges::find_if(texts_, [&](const received_text& each) { return each.address == from; });
    };
    // Each round that finds no room removes one older text, whose charges go with it, and tries
    // again. When none of this address is left to remove, the new text is dropped. A text that
    // comes without a share skips this loop and is held only to the sender's limit below.
    while (from && !(arrived.of_address = memory::budget_charge(*from, bytes))) {
        const auto oldest = oldest_of_address();
        if (oldest == texts_.end()) return;
        texts_.erase(oldest);
    }
    while (!(arrived.of_sender = memory::budget_charge(waiting_texts_, bytes))) {
        if (texts_.empty()) return;
        texts_.pop_front();
    }
    texts_.push_back(std::move(arrived));
    if (texts_.size() > max_waiting_texts) texts_.pop_front();
    text_arrived_.notify_all();
}

void send_status::on_keyframe_request(video_streams streams) {
    const std::scoped_lock lock(mutex_);
    keyframes_.request(streams, lib::now_ns());
    count_change();
}

std::optional<bool> send_status::on_compressed_frame(const video_frame& frame) {
    if (frame.blocks.empty()) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (frame.layout == colorspace_type::vorq) {
        keyframes_.on_vorq_frame(frame.is_high_quality());
        return std::nullopt;
    }
    const auto header = codecs::compressed_frame_header::read(frame.blocks.front());
    if (!header || !fourcc::is_one_of(header->fourcc, {fourcc::H264, fourcc::HEVC})) return std::nullopt;

    const auto outcome = keyframes_.on_inter_coded_frame(frame.is_high_quality(), header->keyframe, lib::now_ns());
    // The status record tells whether a key frame is required, so meeting a request is a change
    // too.
    if (outcome.request_met) count_change();
    lock.unlock();

    // An empty result doesn't equal true, so the message appears when the host turns slow, not on
    // each slow frame or when it recovers. The lock is released first, so that writing to stderr
    // holds up no other thread.
    if (outcome.now_slow == true)
        std::fputs("I-Frame insertion must occur in less than 100 ms to be QEL|ZV compliant\n", stderr);
    return outcome.now_slow;
}

void send_status::wake() {
    const std::scoped_lock lock(mutex_);
    count_change();
}

bool send_status::wait_for_change(QELlib_send_status_t& status, std::uint32_t timeout_ms) {
    return report_change(status.change_counter, status, timeout_ms);
}

// A watcher's counter starts at 0 and the change counter at 1, so the first call returns at once
// with the present state.
bool send_status::wait_for_change(watcher asking, QELlib_send_status_t& status, std::uint32_t timeout_ms) {
    return report_change(seen_by_watcher_[asking], status, timeout_ms);
}

int send_status::wait_for_connections(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    lib::wait_with_timeout(changed_, lock, timeout_ms, [this] { return connection_count_ != 0; });
    return connection_count_;
}

bool send_status::is_keyframe_required(video_streams streams) {
    const std::scoped_lock lock(mutex_);
    const video_streams required = keyframes_.required();
    return (streams.low && required.low) || (streams.high && required.high);
}

bool send_status::wait_for_keyframe_request(video_streams streams, std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // Asking for no stream gives false at once instead of waiting out the time.
    return streams.any() &&
           lib::wait_with_timeout(changed_, lock, timeout_ms, [&] { return keyframes_.take_request(streams); });
}

std::optional<send_status::received_text> send_status::capture(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!lib::wait_with_timeout(text_arrived_, lock, timeout_ms, [this] { return !texts_.empty(); }))
        return std::nullopt;
    // The charges move out with the text, so its room stays taken until the caller lets go of it.
    received_text oldest = std::move(texts_.front());
    texts_.pop_front();
    return oldest;
}

// The caller holds the mutex. Waits with different conditions share changed_, so all are woken: a
// single wake-up could go to a thread whose own condition still fails.
void send_status::count_change() {
    ++change_counter_;
    changed_.notify_all();
}

bool send_status::report_change(std::uint32_t& seen, QELlib_send_status_t& status, std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // The counter last seen is copied before the wait. Two threads may use the same watcher, and
    // the first to wake sets `seen` to the present counter, which would hide the change from the
    // second if it compared with `seen` itself.
    const bool changed =
        lib::wait_with_timeout(changed_, lock, timeout_ms, [this, before = seen] { return change_counter_ != before; });
    seen = change_counter_;
    // Filled in after a time-out as well, so the host gets the present state either way.
    status = {.connection_count = connection_count_,
              .low_video_receivers = stream_counts_.low_video,
              .high_video_receivers = stream_counts_.high_video,
              .audio_receivers = stream_counts_.audio,
              .keyframe_required_low = keyframes_.required().low,
              .keyframe_required_high = keyframes_.required().high,
              .on_program = tally_.on_program,
              .on_preview = tally_.on_preview,
              .change_counter = change_counter_};
    return changed;
}

}  // namespace qel::reference::send
