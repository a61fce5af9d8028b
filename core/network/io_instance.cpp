#include "core/network/io_instance.h"

#include "core/threads/thread.h"

namespace QEL_multicast::details::device {

instance::instance(unsigned thread_count, int priority, const char* thread_name) {
    threads_.reserve(thread_count);
    try {
        while (threads_.size() < thread_count)
            threads_.push_back(lib::start_thread(thread_name, [this, priority] { run_thread(priority); }));
    } catch (...) {
        stop();
        throw;
    }
}

void instance::stop() {
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void instance::run_thread(int priority) {
    lib::set_thread_priority(priority);
    while (!context_.stopped()) lib::guarded([this] { context_.run(); });
}

}  // namespace QEL_multicast::details::device
