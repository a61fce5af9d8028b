#include "core/network/io_instance.h"

#include <algorithm>
#include <cstdlib>

#include <asio/error.hpp>

#include "core/singleton.h"
#include "core/threads/thread.h"

namespace QEL_multicast::details::device {
namespace {

/// How long the exit of a process waits for the handlers that still run.
constexpr std::chrono::seconds exit_patience{1};

/// Every instance that has threads. A handler that runs on while the process exits would use asio's error categories
/// after their destruction, so the exit stops them all first.
struct live_instances {
    std::mutex mutex;  // guards the list, and is held while the exit stops them
    std::vector<instance*> list;
};

live_instances& live() {
    static lib::never_destroyed<live_instances> all;
    return *all;
}

void stop_all_at_exit() {
    const auto deadline = std::chrono::steady_clock::now() + exit_patience;
    live_instances& all = live();
    const std::scoped_lock lock(all.mutex);
    for (instance* each : all.list) each->stop_at_exit(deadline);
}

/// Where the threads of an exiting process wait for its end. Ending them would tear down their thread-local memory
/// while the checks that run at exit, such as a leak checker's, may be reading it.
[[noreturn]] void park() {
    static lib::never_destroyed<std::mutex> mutex;
    static lib::never_destroyed<std::condition_variable> never;
    std::unique_lock lock(*mutex);
    for (;;) never->wait(lock);
}

void forget(instance* gone) {
    const std::scoped_lock lock(live().mutex);
    std::erase(live().list, gone);
}

void stop_all_at_exit_once() {
    static const bool registered = [] {
        // Made before the handler is registered, they are destroyed after it has run.
        asio::system_category();
        asio::error::get_misc_category();
        asio::error::get_netdb_category();
        asio::error::get_addrinfo_category();
        return std::atexit(stop_all_at_exit) == 0;
    }();
    static_cast<void>(registered);
}

}  // namespace

instance::instance(unsigned thread_count, int priority, const char* thread_name) {
    stop_all_at_exit_once();
    {
        const std::scoped_lock lock(live().mutex);
        live().list.push_back(this);
    }
    try {
        const std::scoped_lock lock(threads_mutex_);
        threads_.reserve(thread_count);
        for (; threads_.size() < thread_count; ++running_)
            threads_.push_back(lib::start_thread(thread_name, [this, priority] { run_thread(priority); }));
    } catch (...) {
        forget(this);
        stop();
        throw;
    }
}

instance::~instance() {
    forget(this);
    stop();
}

void instance::stop() {
    context_.stop();
    std::vector<std::thread> stopping;
    {
        // Not held while they are joined: each takes it on its way out.
        const std::scoped_lock lock(threads_mutex_);
        stopping.swap(threads_);
    }
    for (std::thread& thread : stopping) thread.join();
}

void instance::stop_at_exit(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(threads_mutex_);
    parks_ = true;
    context_.stop();
    const bool is_own = std::ranges::any_of(
        threads_, [](const std::thread& each) { return each.get_id() == std::this_thread::get_id(); });
    const unsigned exiting = is_own ? 1 : 0;
    thread_ended_.wait_until(lock, deadline, [&] { return running_ <= exiting; });
    for (std::thread& thread : threads_) thread.detach();
    threads_.clear();
}

void instance::run_thread(int priority) {
    lib::set_thread_priority(priority);
    while (!context_.stopped()) lib::guarded([this] { context_.run(); });
    std::unique_lock lock(threads_mutex_);
    --running_;
    thread_ended_.notify_all();
    if (!parks_) return;
    lock.unlock();
    park();
}

}  // namespace QEL_multicast::details::device
