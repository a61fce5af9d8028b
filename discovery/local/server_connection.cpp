/*
 * Keeps one client's place in the list it is being sent, across as many non-blocking calls as the
 * socket needs. `send_owed` picks up where the last call stopped.
 */
#include "discovery/local/server_connection.h"

#include <array>
#include <cerrno>

#include "core/network/socket_options.h"

namespace qel::reference::mdns {
namespace {

constexpr std::size_t read_size = 8192;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

server_connection::server_connection(lib::descriptor socket, std::chrono::nanoseconds now)
    : socket_(std::move(socket)), last_progress_(now) {
    network::keep_alive(socket_.get());
    network::end_when_unacknowledged(socket_.get());
}

bool server_connection::discard_input() {
    std::array<char, read_size> discarded;
    for (;;) {
        const ssize_t size = ::recv(socket_.get(), discarded.data(), discarded.size(), MSG_DONTWAIT);
        if (size == 0) return false;
        // An emptied buffer or an interrupted call keeps the client; poll reports what is left.
        if (size < 0) return would_block();
    }
}

bool server_connection::send_owed(const shared_text& newest, std::chrono::nanoseconds now) {
    if (!is_owed(newest)) return true;
    if (!sending_) {
        // Sharing the text keeps it alive here after the server has replaced it.
        last_begun_ = newest;
        sending_ = true;
        sent_ = 0;
        last_progress_ = now;
    }
    const std::size_t size = last_begun_->size() + 1;  // c_str() ends with the NUL byte
    while (sent_ < size) {
        const ssize_t sent =
            ::send(socket_.get(), last_begun_->c_str() + sent_, size - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            sent_ += static_cast<std::size_t>(sent);
            last_progress_ = now;
        } else if (sent < 0 && would_block()) {
            // If the last bytes went at second 4, the client is kept until second 14.
            return now < stall_deadline();
        } else {
            return false;
        }
    }
    sending_ = false;
    return true;
}

}  // namespace qel::reference::mdns
