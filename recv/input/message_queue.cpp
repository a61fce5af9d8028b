#include "recv/input/message_queue.h"

namespace qel::reference::recv {

bool message_queue::push(const wire::message_ptr& message, std::vector<wire::message_ptr>& displaced) {
    const auto give_way = [&] {
        displaced.push_back(std::move(messages_.front().message));
        messages_.pop_front();
    };
    if (messages_.size() >= capacity) give_way();
    waiting_message waiting(message, share_);
    while (!waiting.charge && !messages_.empty() && message->header().message_size() <= share_.most()) {
        give_way();
        waiting = waiting_message(message, share_);
    }
    if (!waiting.charge) return false;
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
