/*
 * Keeps recent video frames and picks one whenever the host asks. A capture thins the queue, moves
 * to the next suitable frame or repeats the current one, and holds a shared reference to it until
 * free, so the picture outlives the queue.
 */
#include "recv/sync/frame_sync_video.h"

#include <algorithm>

#include "recv/sync/media_period.h"

namespace qel::reference::recv {
namespace {

constexpr std::size_t queue_limit = 32;
constexpr std::size_t frame_depth = 2;
constexpr std::size_t field_depth = 4;

constexpr std::int32_t field_0 = QELlib_frame_format_type_field_0;
constexpr std::int32_t field_1 = QELlib_frame_format_type_field_1;

}  // namespace

void frame_sync_video::push(frame_ptr frame) {
    const std::scoped_lock lock(mutex_);
    // Without captures the queue grows to 33 frames, then falls to 16 before the next is added.
    if (queue_.size() > queue_limit) keep_newest(queue_limit / 2);
    queue_.push_back(std::move(frame));
}

QELlib_video_frame_v2_t frame_sync_video::capture(std::int32_t wanted) {
    const std::scoped_lock lock(mutex_);
    // Such requests alternate between the fields; any other request makes the next one start with
    // field 0.
    if (wanted == QELlib_frame_format_type_interleaved)
        wanted = last_field_ = last_field_ == field_1 ? field_0 : field_1;
    else
        last_field_ = field_1;

    advance(wanted);
    if (!current_) return {};
    handed_out_.push_back(current_);
    QELlib_video_frame_v2_t frame = *current_;
    // A repeated field may be of the other kind, so the copy is labelled as requested.
    if (is_field(wanted) && is_field(frame.format_type)) frame.format_type = wanted;
    return frame;
}

void frame_sync_video::advance(std::int32_t wanted) {
    const auto front_is_other_field = [&] {
        const std::int32_t format = queue_.front()->format_type;
        return is_field(wanted) && is_field(format) && format != wanted;
    };
    keep_newest(is_field(wanted) ? field_depth : frame_depth);
    while (queue_.size() > frame_depth && front_is_other_field()) queue_.pop_front();
    // A field of the wrong kind stays queued for the next request, and the current frame is
    // repeated.
    if (queue_.empty() || front_is_other_field()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
}

void frame_sync_video::free(const QELlib_video_frame_v2_t& frame) {
    const std::scoped_lock lock(mutex_);
    // A repeated frame has several entries, and each free removes one.
    const auto held = std::ranges::find(handed_out_, frame.data, &QELlib_video_frame_v2_t::data);
    if (held != handed_out_.end()) handed_out_.erase(held);
}

void frame_sync_video::trim() {
    const std::scoped_lock lock(mutex_);
    keep_newest(1);
    // Without a newer frame, the current one stays available for repeating.
    if (!queue_.empty()) current_.reset();
}

void frame_sync_video::keep_newest(std::size_t count) {
    while (queue_.size() > count) queue_.pop_front();
}

}  // namespace qel::reference::recv
