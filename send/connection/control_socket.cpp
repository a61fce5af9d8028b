#include "send/connection/control_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <climits>

#include "core/clock.h"
#include "core/network/endpoint.h"
#include "core/network/socket_options.h"

namespace qel::reference::send {
namespace {

using namespace std::chrono_literals;

constexpr auto call_timeout = 1s;
constexpr std::size_t max_part_size = 4096;

/// A receive time-out that comes sooner than this is an error in disguise.
constexpr auto shortest_real_timeout = 1ms;

/// A socket without these options still works, so failures are ignored.
void set_options(int socket) {
    network::keep_alive(socket);
    network::set_call_timeout(socket, call_timeout);
    network::end_when_unacknowledged(socket);
    network::shorten_retransmission_timeout(socket);
}

std::optional<sockaddr_in> address_of(int socket, int (*query)(int, sockaddr*, socklen_t*)) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return address;
}

ssize_t send_some(int socket, wire::range_cursor unsent) {
    std::array<iovec, IOV_MAX> parts;
    msghdr message{};
    message.msg_iov = parts.data();
    while (message.msg_iovlen < parts.size() && !unsent.at_end()) {
        const wire::byte_range part = unsent.take(max_part_size);
        parts[message.msg_iovlen++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
    }
    return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

}  // namespace

connection_ends ends_of(int socket) {
    connection_ends ends;
    if (const auto local = address_of(socket, ::getsockname)) ends.local = local->sin_addr.s_addr;
    if (const auto peer = address_of(socket, ::getpeername)) ends.peer = peer->sin_addr.s_addr;
    return ends;
}

control_socket::control_socket(lib::descriptor accepted) : socket_(std::move(accepted)) {
    set_options(socket_.get());
    if (const auto local = address_of(socket_.get(), ::getsockname)) local_address_ = local->sin_addr.s_addr;
    if (const auto peer = address_of(socket_.get(), ::getpeername)) {
        peer_address_ = peer->sin_addr.s_addr;
        name_ = network::endpoint_to_text(network::from_network_order(peer_address_), ntohs(peer->sin_port));
    }
}

bool control_socket::read(std::span<std::uint8_t> bytes) {
    while (!bytes.empty() && !closed_) {
        const auto started = lib::now_ns();
        if (deadline_ && started >= *deadline_) return false;
        const ssize_t count = ::recv(socket_.get(), bytes.data(), bytes.size(), 0);
        if (count > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(count));
            continue;
        }
        const int error = count == 0 ? ECONNRESET : errno;
        const bool timed_out = error == EAGAIN && lib::now_ns() - started > shortest_real_timeout;
        if (error != EINTR && !timed_out) return false;
    }
    return bytes.empty();
}

bool control_socket::write(std::span<const wire::byte_range> ranges) {
    wire::range_cursor unsent(ranges);
    while (!unsent.at_end() && !closed_) {
        if (deadline_ && lib::now_ns() >= *deadline_) return false;
        ssize_t count = send_some(socket_.get(), unsent);
        if (count < 0 && errno != EINTR && errno != EAGAIN) return false;
        while (count > 0) count -= std::ssize(unsent.take(static_cast<std::size_t>(count)));
    }
    return unsent.at_end();
}

void control_socket::close() {
    if (!closed_.exchange(true)) ::shutdown(socket_.get(), SHUT_RDWR);
}

}  // namespace qel::reference::send
