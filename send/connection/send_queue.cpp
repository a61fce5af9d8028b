#include "send/connection/send_queue.h"

#include <algorithm>

namespace qel::reference::send {
namespace {

constexpr float old_depth_weight = 0.99F, new_depth_weight = 0.01F;
constexpr float max_average_video_depth = 1.5F;

bool is_video(const buffer_item& item) { return item.message->type() == wire::message_type::video; }

}  // namespace

void send_queue::push(item_ptr item, origin from) {
    if (from == origin::tally_echo) make_room_for_tally_echo();
    const entry& added = entries_.emplace_back(entry{std::move(item), from});
    if (from == origin::stream) ++counted_;
    if (is_video(*added.item)) ++queued_video_;
}

send_queue::taken send_queue::pop() {
    entry first = std::move(entries_.front());
    entries_.pop_front();
    if (first.from == origin::stream) --counted_;
    if (!is_video(*first.item)) return {std::move(first.item)};

    --queued_video_;
    average_video_depth_ =
        average_video_depth_ * old_depth_weight + static_cast<float>(queued_video_) * new_depth_weight;
    return {std::move(first.item), average_video_depth_ > max_average_video_depth};
}

void send_queue::make_room_for_tally_echo() {
    if (std::ranges::count(entries_, origin::tally_echo, &entry::from) == max_tally_echoes)
        entries_.erase(std::ranges::find(entries_, origin::tally_echo, &entry::from));
}

}  // namespace qel::reference::send
