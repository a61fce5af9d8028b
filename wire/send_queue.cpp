#include "wire/send_queue.h"

namespace wire {

void send_queue::push(entry waiting) {
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, [this] { return entries_.size() < capacity_; });
    entries_.push_back(std::move(waiting));
    has_entry_.notify_one();
}

std::optional<send_queue::entry> send_queue::pop() {
    std::unique_lock lock(mutex_);
    has_entry_.wait(lock, [this] { return closed_ || !entries_.empty(); });
    if (entries_.empty()) return std::nullopt;
    entry oldest = std::move(entries_.front());
    entries_.pop_front();
    has_room_.notify_one();
    return oldest;
}

void send_queue::close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    has_entry_.notify_all();
}

bool send_queue::is_empty() const {
    const std::scoped_lock lock(mutex_);
    return entries_.empty();
}

}  // namespace wire
