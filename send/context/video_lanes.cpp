/*
 * Counts the unfinished frames of each lane under one mutex, and lets a new frame in once the
 * lanes it depends on have none. Synchronous jobs run on the caller's thread and others on the
 * lane's worker, but both pass through execute, which lowers the count and wakes those waiting.
 */
#include "send/context/video_lanes.h"

#include "core/threads/thread.h"
#include "send/context/video_completion.h"

namespace qel::reference::send {

video_lanes::~video_lanes() {
    {
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    for (worker& each : workers_) {
        each.posted.notify_one();
        if (each.thread.joinable()) each.thread.join();
    }
}

void video_lanes::submit(lane to, job work, bool asynchronous) {
    constexpr std::array thread_names{"qels:async", "qels:async:q", "qels:async:Q"};
    worker& own = workers_[to];
    std::unique_lock lock(mutex_);
    wait_for_turn(to, lock);
    if (!asynchronous) {
        // Counted before execute releases the lock, so that other callers already wait for this
        // frame.
        ++own.unfinished;
        return execute(own, std::move(work), lock);
    }
    if (!own.thread.joinable()) own.thread = lib::start_thread(thread_names[to], [this, &own] { serve(own); });
    own.waiting.push_back(std::move(work));
    ++own.unfinished;
    lock.unlock();
    own.posted.notify_one();
}

void video_lanes::flush() {
    std::unique_lock lock(mutex_);
    wait_for_turn(uncompressed, lock);
}

void video_lanes::wait_for_turn(lane of, std::unique_lock<std::mutex>& lock) {
    if (video_completion::is_running()) return;
    const auto is_idle = [this](lane other) { return workers_[other].unfinished == 0; };
    finished_.wait(lock, [&] {
        // A low-quality frame waits for the uncompressed and low-quality lanes but not for the
        // high-quality one; an uncompressed frame or a flush waits for all three.
        return is_idle(uncompressed) &&
               (of == uncompressed ? is_idle(low_quality) && is_idle(high_quality) : is_idle(of));
    });
}

void video_lanes::execute(worker& in, job work, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    lib::guarded(work);
    // Destroying the job may run the host's completion function, which may call the sender and
    // need this mutex. It therefore happens while the lock is released, and before the frame
    // counts as done.
    work = nullptr;
    lock.lock();
    --in.unfinished;
    finished_.notify_all();
}

void video_lanes::serve(worker& own) {
    std::unique_lock lock(mutex_);
    for (;;) {
        own.posted.wait(lock, [&] { return !own.waiting.empty() || stopping_; });
        // Jobs that are still queued run even when stopping, since the worker leaves only once its
        // queue is empty.
        if (own.waiting.empty()) return;
        job next = std::exchange(own.waiting.front(), nullptr);
        own.waiting.pop_front();
        execute(own, std::move(next), lock);
    }
}

}  // namespace qel::reference::send
