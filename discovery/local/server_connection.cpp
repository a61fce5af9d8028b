#include "discovery/local/server_connection.h"

#include <array>
#include <cerrno>

#include "core/network/socket_options.h"
#include "core/threads/thread.h"

namespace qel::reference::mdns {
namespace {

constexpr std::chrono::seconds call_timeout{1};
constexpr int unacknowledged_limit_ms = 10'000;
constexpr std::size_t read_size = 8192;

/// After a call that failed: whether it was only interrupted or timed out.
bool may_retry() { return errno == EINTR || errno == EAGAIN; }

}  // namespace

server_connection::server_connection(lib::descriptor socket, shared_text first_list, std::function<void()> on_end)
    : socket_(std::move(socket)), on_end_(std::move(on_end)) {
    network::keep_alive(socket_.get());
    network::set_call_timeout(socket_.get(), call_timeout);
    network::set_option(socket_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, unacknowledged_limit_ms);
    if (first_list) queue(std::move(first_list));
    try {
        send_thread_ = start_loop("disc:send", &server_connection::send_loop);
        receive_thread_ = start_loop("disc:recv", &server_connection::receive_loop);
    } catch (...) {
        close();
        throw;
    }
}

void server_connection::queue(shared_text list) {
    const std::scoped_lock lock(mutex_);
    if (!finished_) queue_.push(std::move(list));
    queued_.notify_one();
}

std::thread server_connection::start_loop(const char* thread_name, void (server_connection::*loop)()) {
    return lib::start_thread(thread_name, [this, loop] {
        (this->*loop)();
        if (--running_loops_ == 0) on_end_();
    });
}

void server_connection::send_loop() {
    while (const shared_text list = take_next())
        if (!send_all({list->c_str(), list->size() + 1})) break;
    ::shutdown(socket_.get(), SHUT_RDWR);
}

void server_connection::receive_loop() {
    std::array<char, read_size> discarded;
    ssize_t size = 0;
    do {
        size = ::recv(socket_.get(), discarded.data(), discarded.size(), 0);
    } while (size > 0 || (size < 0 && may_retry()));
    finish_sending();
}

shared_text server_connection::take_next() {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [this] { return finished_ || !queue_.empty(); });
    if (queue_.empty()) return nullptr;
    shared_text list = std::move(queue_.front());
    queue_.pop();
    return list;
}

bool server_connection::send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0)
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        else if (sent == 0 || !may_retry())
            return false;
    }
    return true;
}

void server_connection::finish_sending() {
    const std::scoped_lock lock(mutex_);
    finished_ = true;
    queued_.notify_one();
}

void server_connection::close() {
    finish_sending();
    ::shutdown(socket_.get(), SHUT_RDWR);
    for (std::thread* thread : {&send_thread_, &receive_thread_})
        if (thread->joinable()) thread->join();
}

}  // namespace qel::reference::mdns
