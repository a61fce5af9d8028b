#include "send/context/keyframe_state.h"

#include <utility>

namespace qel::reference::send {
namespace {

constexpr std::chrono::milliseconds high_quality_deadline{100}, low_quality_deadline{150};

}  // namespace

void keyframe_state::request(video_streams streams, std::chrono::nanoseconds now) {
    const auto ask = [now](stream& asked) { asked = {true, true, asked.required ? asked.requested_at : now}; };
    if (streams.low) ask(low_);
    if (streams.high) ask(high_);
}

keyframe_state::outcome keyframe_state::on_inter_coded_frame(bool high_quality, bool keyframe,
                                                             std::chrono::nanoseconds now) {
    stream& own = high_quality ? high_ : low_;
    const auto deadline = own.requested_at + (high_quality ? high_quality_deadline : low_quality_deadline);
    const bool late = has_sent_keyframe_ && own.required && now > deadline;

    outcome result;
    if ((late || keyframe) && late != slow_) result.now_slow = slow_ = late;
    if (keyframe) {
        has_sent_keyframe_ = true;
        result.request_met = std::exchange(own.required, false);
    }
    return result;
}

bool keyframe_state::take_request(video_streams streams) {
    const auto is_new = [](const stream& asked) { return asked.required && asked.untaken; };
    if (!(streams.low && is_new(low_)) && !(streams.high && is_new(high_))) return false;
    if (streams.low) low_.untaken = false;
    if (streams.high) high_.untaken = false;
    return true;
}

}  // namespace qel::reference::send
