#pragma once

#include <memory>

/// A named thread that runs one posted job at a time. Any thread may post and wait; a job must not wait for or stop its
/// own worker. Every function accepts a null worker.
struct named_worker;

using named_worker_job = void (*)(named_worker* worker, void* first, void* second);

/// Waits for the current job, joins the thread and frees the worker.
void named_worker_destroy(named_worker* worker);

struct named_worker_deleter {
    void operator()(named_worker* worker) const { named_worker_destroy(worker); }
};
using named_worker_ptr = std::unique_ptr<named_worker, named_worker_deleter>;

/// Without `start_now` the thread starts at the first post. Null when memory ran out.
named_worker_ptr named_worker_create(bool start_now, const char* name);

/// Starts the thread unless it runs. False when it can't be started.
bool named_worker_start(named_worker* worker);

/// Waits until the previous job is done and hands over this one. False when there is no thread to run it: the caller
/// then runs the job itself or fails. An exception ends the job and goes no further.
[[nodiscard]] bool named_worker_post(named_worker* worker, named_worker_job job, void* first, void* second);

/// Returns when no job is pending or running.
void named_worker_wait(named_worker* worker);

/// Waits for the current job and joins the thread. The next post starts it again.
void named_worker_stop(named_worker* worker);

/// Posts `job()`, or runs it here when the worker can't. `job` must live until `named_worker_wait` has returned.
template <class Job>
void named_worker_post_or_run(named_worker* worker, Job& job) {
    const named_worker_job call = [](named_worker*, void* posted, void*) { (*static_cast<Job*>(posted))(); };
    if (!named_worker_post(worker, call, const_cast<void*>(static_cast<const void*>(&job)), nullptr)) job();
}
