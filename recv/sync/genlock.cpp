#include "recv/sync/genlock.h"

namespace qel::reference::recv {
namespace {

constexpr std::uint32_t capture_timeout_ms = 500;

/// The frame rate is a peer's word: frames that last next to no time would hold the host for as long as they come.
constexpr std::chrono::seconds longest_wait{2};

/// Only the timing matters, so it takes the smallest stream and decodes nothing.
QELlib_recv_instance_t create_timing_receiver(const char* config_json) {
    QELlib_recv_create_v3_t settings{};
    settings.color_format = QELlib_recv_color_format_passthrough_308;
    settings.bandwidth = QELlib_recv_bandwidth_lowest;
    settings.allow_fields = true;
    return QELlib_recv_create_v4(&settings, config_json);
}

}  // namespace

qel_genlock_type::qel_genlock_type(const QELlib_source_t* source, const char* config_json)
    : receiver_(create_timing_receiver(config_json), QELlib_recv_destroy) {
    if (!receiver_) return;
    QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(receiver_.get(), /*video=*/true, /*audio=*/false, /*metadata=*/false);
    if (source) connect(source);
    worker_.emplace(nullptr, [this](const std::stop_token&) { capture_one(); });
}

void qel_genlock_type::capture_one() {
    QELlib_video_frame_v2_t frame{};
    if (QELlib_recv_capture_v3(receiver_.get(), &frame, nullptr, nullptr, capture_timeout_ms) !=
        QELlib_frame_type_video)
        return;
    const media_period period = media_period::of(frame);
    QELlib_recv_free_video_v2(receiver_.get(), &frame);
    if (!period.is_valid()) return;
    {
        const std::scoped_lock lock(mutex_);
        source_clock_ += static_cast<source_time>(period.in_ns().count());
        last_update_ = lib::now_ns();
    }
    ticked_.notify_all();
}

bool qel_genlock_type::is_active() {
    const std::scoped_lock lock(mutex_);
    return is_active_at(lib::now_ns());
}

bool qel_genlock_type::is_active_at(std::chrono::nanoseconds time) const {
    return last_update_ && time - *last_update_ <= genlock_pace::activity_window;
}

bool qel_genlock_type::wait(genlock_pace& pace, media_period period) {
    if (!period.is_valid()) return false;
    const std::chrono::nanoseconds start = std::max(lib::now_ns(), pace.next_local());
    lib::sleep_until(start);

    std::unique_lock lock(mutex_);
    if (!is_active_at(start)) {
        pace.follow_local_clock(start, period);
        return false;
    }
    pace.resynchronise_if_far_from(source_clock_);
    while (!pace.is_due(source_clock_) && lib::now_ns() - start < longest_wait)
        if (ticked_.wait_for(lock, genlock_pace::activity_window) == std::cv_status::timeout) break;
    pace.follow_source(start, period);
    return true;
}

}  // namespace qel::reference::recv
