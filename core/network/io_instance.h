#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace QEL_multicast::details::device {

/// An I/O context with "qel:io" threads of its own. An exception ends the handler that threw it and nothing else.
///
/// Its owner declares it before the sockets made on it, and calls `stop` before anything that a handler uses goes.
/// A process that exits with instances alive stops them first, before asio's own statics are destroyed.
class instance {
public:
    /// `priority` is that of `set_thread_priority`, and `thread_name` that of `start_thread`.
    explicit instance(unsigned thread_count, int priority = 0, const char* thread_name = "qel:io");
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;
    ~instance();

    asio::io_context& context() { return context_; }

    /// Waits for the running handlers and abandons the others, for good. Not for one of its own threads to call.
    void stop();

    /// The same at the exit of the process, which waits for the handlers only until the deadline, and not for the
    /// thread that is exiting. The threads are left waiting for the end of the process.
    void stop_at_exit(std::chrono::steady_clock::time_point deadline);

private:
    void run_thread(int priority);

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};

    std::mutex threads_mutex_;  // guards the rest, and is held while they are stopped
    std::condition_variable thread_ended_;
    std::vector<std::thread> threads_;
    unsigned running_ = 0;  // of the threads
    bool parks_ = false;    // they wait, once stopped, for the end of the process
};

}  // namespace QEL_multicast::details::device

using io_instance = QEL_multicast::details::device::instance;
