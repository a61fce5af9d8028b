#include "wire/quic/io/worker.h"

#include <asio/post.hpp>

#include "core/threads/thread.h"

namespace wov_quic::details {
namespace {

thread_local const worker* current = nullptr;

}  // namespace

worker::worker() : thread_(lib::start_thread("qel:quic", [this] { run(); })) {}

bool worker::is_calling() { return current != nullptr; }

bool worker::post(std::function<void()> job) {
    const std::scoped_lock lock(mutex_);
    if (!work_.owns_work() && current != this) return false;
    asio::post(context_, std::move(job));
    return true;
}

void worker::stop() {
    if (!thread_.joinable()) return;
    {
        const std::scoped_lock lock(mutex_);
        work_.reset();
    }
    thread_.join();
}

void worker::run() {
    current = this;
    do lib::guarded([this] { context_.run(); });
    while (!context_.stopped());
}

}  // namespace wov_quic::details
