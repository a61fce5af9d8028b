/*
 * Runs jobs one at a time on a thread that starts on demand and can be stopped and started again.
 * A post waits for the empty job slot, fills it and notifies; the thread runs the job with the
 * mutex released, then empties the slot and notifies whoever waits for it.
 */
#include "core/threads/named_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/api_guard.h"
#include "core/text/strings.h"

struct named_worker {
    std::string name;

    std::mutex mutex;  // guards everything below
    // Shared by the thread and by all who wait for it, hence `notify_all`: a single wake-up could
    // reach the wrong one.
    std::condition_variable changed;
    std::thread thread;
    named_worker_job job = nullptr;  // stays set while it runs
    void* first = nullptr;
    void* second = nullptr;
    bool exiting = false;

    void run() {
        if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return job || exiting; });
            if (!job) return;
            // The job runs unlocked so that others can lock and wait. Its arguments stay put
            // meanwhile, as a set `job` keeps posters out.
            lock.unlock();
            lib::guarded([this] { job(this, first, second); });
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::unique_lock<std::mutex> lock_when_idle() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !job && !exiting; });
        return lock;
    }

    /// Needs the lock.
    bool start() {
        if (!thread.joinable()) lib::guarded([this] { thread = std::thread(&named_worker::run, this); });
        return thread.joinable();
    }
};

named_worker_ptr named_worker_create(bool start_now, const char* name) {
    return lib::guarded([&] {
        named_worker_ptr worker(new named_worker);
        worker->name = strings::view_of(name);
        if (start_now) named_worker_start(worker.get());
        return worker;
    });
}

bool named_worker_start(named_worker* worker) {
    if (!worker) return false;
    std::unique_lock lock(worker->mutex);
    worker->changed.wait(lock, [worker] { return !worker->exiting; });
    return worker->start();
}

bool named_worker_post(named_worker* worker, named_worker_job job, void* first, void* second) {
    if (!worker || !job) return false;
    {
        const auto lock = worker->lock_when_idle();
        if (!worker->start()) return false;
        worker->job = job;
        worker->first = first;
        worker->second = second;
    }
    worker->changed.notify_all();
    return true;
}

void named_worker_wait(named_worker* worker) {
    // The returned lock is dropped at once, so another thread may post right after.
    if (worker) worker->lock_when_idle();
}

void named_worker_stop(named_worker* worker) {
    if (!worker) return;
    auto lock = worker->lock_when_idle();
    if (!worker->thread.joinable()) return;

    // Moving the thread out lets a later post start a new one, and `exiting` holds posts and other
    // stops back until the join is over. The join must happen unlocked, since the thread needs the
    // mutex to see `exiting`.
    std::thread ending = std::move(worker->thread);
    worker->exiting = true;
    worker->changed.notify_all();
    lock.unlock();
    ending.join();
    lock.lock();
    worker->exiting = false;
    worker->changed.notify_all();
}

void named_worker_destroy(named_worker* worker) {
    named_worker_stop(worker);
    delete worker;
}
