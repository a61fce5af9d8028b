#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "wire/quic/io/udp_socket.h"

namespace wov_quic::details {

/// A "qel:quic" thread. Everything that belongs to a socket (its connections, their streams and timers) is used on that
/// socket's worker alone, and other threads post jobs to it.
///
/// It abandons no job, because jobs carry the completions of sends. Whatever was made on its context shares ownership.
class worker {
public:
    worker();
    ~worker() { stop(); }

    /// Whether the calling thread is any worker's, and so must not wait for one.
    static bool is_calling();

    /// Jobs run in order. False when the worker has been stopped.
    bool post(std::function<void()> job);

    /// Returns when every socket and timer is closed and every job has run. Not for its own thread to call.
    void stop();

    asio::io_context& context() { return context_; }

    /// For its sockets, which are read one at a time.
    receive_buffers& buffers() { return buffers_; }

private:
    void run();

    asio::io_context context_{1};
    receive_buffers buffers_;
    std::mutex mutex_;  // guards `work_`
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::thread thread_;
};

}  // namespace wov_quic::details
