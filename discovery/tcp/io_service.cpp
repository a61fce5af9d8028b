#include "discovery/tcp/io_service.h"

#include "core/threads/thread.h"

namespace qel::reference::mdns {

io_service::io_service(int thread_count, const char* thread_name) {
    threads_.reserve(static_cast<std::size_t>(thread_count));
    try {
        for (int i = 0; i < thread_count; ++i)
            threads_.push_back(lib::start_thread(thread_name, [this] { context_.run(); }));
    } catch (...) {
        stop();
        throw;
    }
}

void io_service::stop() {
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
}

}  // namespace qel::reference::mdns
