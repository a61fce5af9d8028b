#include "recv/input/message_queue.h"

#include <algorithm>

#include "codecs/picture_limit.h"

namespace qel::reference::recv {

// The room belongs to the handle, which outlives its receivers' inputs: the widening does not keep it.
message_room::message_room(memory::budget_share& handle_room)
    : room(handle_room), for_room_(std::shared_ptr<memory::budget_share>(std::shared_ptr<void>(), &room), 0) {}

void message_room::follow_pictures(std::int32_t width, std::int32_t height) {
    constexpr auto largest = static_cast<std::size_t>(Processing::QEL::Codecs::largest_picture_pixels);
    // In 64 bits: the sides are the peer's, and their product overflows a 32-bit size.
    const auto pixels = static_cast<std::size_t>(
        width <= 0 || height <= 0 ? 0 : std::min<std::uint64_t>(std::uint64_t(width) * std::uint64_t(height), largest));
    if (pixels == pixels_) return;
    pixels_ = pixels;
    for_room_.resize(pictures_waiting * largest_compressed_picture_bytes(pixels));
    for_sender_.resize(sender_widening());
}

void message_room::change_sender(std::shared_ptr<memory::budget_share> share) {
    for_sender_ = memory::budget_widening(share, sender_widening());
    sender = std::move(share);
}

waiting_message::waiting_message(const wire::message_ptr& arrived, const message_room& where) : message(arrived) {
    const std::size_t bytes = arrived->header().message_size();
    const bool is_short = bytes < short_message_bytes;
    if (!is_short && where.sender) {
        of_sender = memory::budget_charge(*where.sender, bytes);
        lacked_sender_share = !of_sender;
        if (!of_sender) return;
        sender = where.sender;
    }
    charge = memory::budget_charge(where.room, bytes);
    if (!charge) of_sender.release();
}

waiting_message& waiting_message::operator=(waiting_message&& other) noexcept {
    if (this == &other) return *this;
    of_sender.release();  // while its share is sure to live
    message = std::move(other.message);
    charge = std::move(other.charge);
    sender = std::move(other.sender);
    of_sender = std::move(other.of_sender);
    ends_stream = other.ends_stream;
    lacked_sender_share = other.lacked_sender_share;
    return *this;
}

bool message_queue::push(const wire::message_ptr& message, std::vector<wire::message_ptr>& displaced) {
    const auto give_way = [&](std::deque<waiting_message>::iterator oldest) {
        displaced.push_back(std::move(oldest->message));
        messages_.erase(oldest);
    };
    if (messages_.size() >= capacity) give_way(messages_.begin());
    waiting_message waiting(message, room_);
    while (!waiting.fits() && room_.could_hold(message->header().message_size())) {
        // Where the sender's share lacks, only its messages make room; short ones, which hold none of it, stay.
        const auto oldest = waiting.lacked_sender_share
                                ? std::ranges::find_if(messages_, [](const auto& each) { return bool(each.of_sender); })
                                : messages_.begin();
        if (oldest == messages_.end()) break;  // all of the share is held by other links of that address
        give_way(oldest);
        waiting = waiting_message(message, room_);
    }
    if (!waiting.fits()) return false;
    messages_.push_back(std::move(waiting));
    return true;
}

waiting_message take_oldest(std::deque<waiting_message>& messages) {
    if (messages.empty()) return {};
    waiting_message oldest = std::move(messages.front());
    messages.pop_front();
    return oldest;
}

}  // namespace qel::reference::recv
