#pragma once

#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace QEL_multicast::details::device {

/// An I/O context with "qel:io" threads of its own. An exception ends the handler that threw it and nothing else.
///
/// Its owner declares it before the sockets made on it, and calls `stop` before anything that a handler uses goes.
class instance {
public:
    /// `priority` is that of `set_thread_priority`, and `thread_name` that of `start_thread`.
    explicit instance(unsigned thread_count, int priority = 0, const char* thread_name = "qel:io");
    ~instance() { stop(); }

    asio::io_context& context() { return context_; }

    /// Waits for the running handlers and abandons the others, for good. Not for one of its own threads to call.
    void stop();

private:
    void run_thread(int priority);

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace QEL_multicast::details::device

using io_instance = QEL_multicast::details::device::instance;
