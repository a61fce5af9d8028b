#pragma once

#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// An I/O context and the threads that run it. None of them may destroy it.
class io_service {
public:
    /// `thread_name` is a literal, or null for none.
    io_service(int thread_count, const char* thread_name);
    ~io_service() { stop(); }

    asio::io_context& context() { return context_; }

private:
    void stop();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace qel::reference::mdns
