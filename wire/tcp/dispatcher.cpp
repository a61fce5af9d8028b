#include "wire/tcp/dispatcher.h"

#include "core/log/trace.h"
#include "core/threads/thread.h"

namespace QEL_tcp {
namespace {

void trace_drop() { lib::trace("qel:tcp", "Cannot keep up with incoming stream. Message dropped."); }

}  // namespace

dispatcher::dispatcher(wire::buffer_destination_t& destination)
    : delivery_(destination), thread_(lib::start_thread("qel:tcp", [this] { dispatch_thread(); })) {}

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

bool dispatcher::take_queue(std::vector<joined_message>& taken) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    taken.swap(queue_);
    backlog_ = 0;
    return !stopping_;
}

void dispatcher::dispatch_thread() {
    for (std::vector<joined_message> taken; take_queue(taken); taken.clear())
        for (const joined_message& message : taken) {
            if (stopping_) return;
            if (backlog_ >= backlog_limit)
                trace_drop();
            else
                lib::guarded([&] { delivery_.deliver(message.ranges()); });
        }
}

}  // namespace QEL_tcp
