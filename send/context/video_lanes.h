#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qel::reference::send {

/// Keeps a sender's video frames in order, whether they are sent on the caller's thread or on a worker. A frame waits
/// for the one before it, except that the two compressed streams don't wait for each other. Any thread may call it.
///
/// A call from a completion function waits for nothing: it may be running on the very thread that it would wait for.
class video_lanes {
public:
    enum lane : std::size_t { uncompressed, low_quality, high_quality };

    /// A frame counts as done once its job has been destroyed.
    using job = std::function<void()>;

    /// Finishes the frames that are left.
    ~video_lanes();

    /// Returns when the job is done or, if `asynchronous`, has been given to the lane's worker.
    void submit(lane to, job work, bool asynchronous);

    /// Waits until every frame is done.
    void flush();

private:
    struct worker {
        int unfinished = 0;  // also counts frames on callers' threads
        std::deque<job> waiting;
        std::condition_variable posted;
        std::thread thread;  // started by the first asynchronous frame
    };

    void wait_for_turn(lane of, std::unique_lock<std::mutex>& lock);
    void execute(worker& in, job work, std::unique_lock<std::mutex>& lock);
    void serve(worker& own);

    std::mutex mutex_;  // guards the rest
    std::condition_variable finished_;
    std::array<worker, 3> workers_;
    bool stopping_ = false;
};

}  // namespace qel::reference::send
