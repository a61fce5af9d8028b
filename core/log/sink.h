#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/descriptor.h"
#include "core/log/logger.h"
#include "core/memory/allocator.h"

namespace Processing::QEL::Config {

/// The log file and the "logger" thread that writes it in batches, shared by all loggers. Destroying it writes every
/// line that is still queued.
class logger::sink {
public:
    explicit sink(lib::descriptor file);
    ~sink();

    /// Formats the message on the calling thread and queues it.
    void add(const std::string& name, log_level level, const char* format, std::va_list arguments);

private:
    struct line {
        std::chrono::system_clock::time_point time;
        log_level level;
        std::string name;
        memory::block text;  // NUL-terminated, ends in a newline
    };

    void run();
    std::optional<line> next_line();
    void append(const line& entry);
    void flush();

    memory::allocator buffers_;

    std::mutex mutex_;  // guards the queue and the stopping flag
    std::condition_variable wake_;
    std::deque<line> queue_;
    bool stopping_ = false;

    // The writer thread's own.
    lib::descriptor file_;
    std::string output_;
    std::optional<std::chrono::steady_clock::time_point> last_write_;

    std::thread writer_;
};

}  // namespace Processing::QEL::Config
