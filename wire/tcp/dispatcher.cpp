#include "wire/tcp/dispatcher.h"

#include <utility>

#include "core/log/trace.h"
#include "core/threads/thread.h"

namespace QEL_tcp {
namespace {

void trace_drop() { lib::trace("qel:tcp", "Cannot keep up with incoming stream. Message dropped."); }

}  // namespace

dispatcher::dispatcher(wire::buffer_destination_t& destination)
    : destination_(destination),
      delivery_(destination),
      thread_(lib::start_thread("qel:tcp", [this] { dispatch_thread(); })) {}

dispatcher::~dispatcher() {
    {
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void dispatcher::packet_arrived(std::optional<joined_message> ended) noexcept {
    ++backlog_;
    if (!ended || ended->size() == 0) return;
    // The messages' memory is charged to their share, which bounds what waits here while delivery is slow.
    const bool queued = lib::guarded([&] {
        const std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(*ended));
        return true;
    });
    if (queued)
        changed_.notify_one();
    else
        trace_drop();
}

void dispatcher::end() noexcept {
    {
        const std::scoped_lock lock(mutex_);
        end_is_due_ = true;
    }
    changed_.notify_one();
}

bool dispatcher::take_queue(std::vector<joined_message>& taken, bool& has_ended) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || end_is_due_ || !queue_.empty(); });
    taken.swap(queue_);
    has_ended = std::exchange(end_is_due_, false);
    backlog_ = 0;
    return !stopping_;
}

void dispatcher::dispatch_thread() {
    std::vector<joined_message> taken;
    for (bool has_ended = false; take_queue(taken, has_ended); taken.clear()) {
        for (joined_message& message : taken) {
            if (stopping_) return;
            if (backlog_ >= backlog_limit) {
                trace_drop();
            } else {
                delivery_.begin(message.size());
                message.hand_over([&](wire::byte_range bytes) { delivery_.append(bytes); });
                delivery_.end();
            }
            message = {};  // before the next is handed on, which its destination charges to the same share
        }
        // A sender that reaches the port later is served all the same, though the receiver will have moved on.
        if (has_ended && !stopping_) lib::guarded([this] { destination_.end_transport(); });
    }
}

}  // namespace QEL_tcp
