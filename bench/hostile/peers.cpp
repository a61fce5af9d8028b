#include "bench/hostile/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "wire/scrambling.h"

namespace hostile {
namespace {

using steady = std::chrono::steady_clock;

bytes wire_form(wire::stream_message& message) {
    wire::scramble_message(message);
    const wire::stream_message& parts = message;
    bytes all;
    for (const wire::byte_range part : {wire::byte_range(parts.header().bytes()), parts.info(), parts.payload()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

template <class Info>
bytes media_message(wire::message_type type, const Info& info, const bytes& payload) {
    wire::message_header header(type, wire::current_version(type), info.size());
    header.set_payload_size(payload.size());
    wire::message_ptr message = wire::stream_message::construct_from_header(header);
    info.write(message->info());
    std::ranges::copy(payload, message->payload().begin());
    return wire_form(*message);
}

sockaddr_in address_of(const std::string& address, std::uint16_t port) {
    sockaddr_in where{AF_INET, htons(port), {}, {}};
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        throw std::invalid_argument("not an address: " + address);
    return where;
}

bool wait_for(int socket, short events, std::chrono::milliseconds limit) {
    pollfd wanted{socket, events, 0};
    return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1 && (wanted.revents & events) != 0;
}

lib::descriptor tcp_socket() {
    lib::descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw std::runtime_error("no socket");
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return socket;
}

/// Starts a connection without waiting for it.
lib::descriptor start_connection(const std::string& address, std::uint16_t port, const std::string& from,
                                 std::uint16_t from_port) {
    lib::descriptor socket = tcp_socket();
    if (!from.empty() || from_port != 0) {
        const int on = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        const sockaddr_in local = address_of(from, from_port);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
    }
    const sockaddr_in remote = address_of(address, port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
        return {};
    return socket;
}

bool is_connected(int socket) {
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

bytes text_message(std::string_view text) { return wire_form(*wire::metadata_info{0, text}.to_message()); }

bytes audio_message(const wire::audio_info& info, const bytes& payload) {
    return media_message(wire::message_type::audio, info, payload);
}

bytes video_message(const wire::video_info& info, const bytes& payload) {
    return media_message(wire::message_type::video, info, payload);
}

std::optional<connection> connection::open(const std::string& address, std::uint16_t port, const std::string& from,
                                           std::uint16_t from_port) {
    lib::descriptor socket = start_connection(address, port, from, from_port);
    if (!socket || !wait_for(socket.get(), POLLOUT, std::chrono::seconds(10)) || !is_connected(socket.get()))
        return std::nullopt;
    return connection(std::move(socket));
}

bool connection::write(std::span<const std::uint8_t> data, std::chrono::milliseconds limit) const {
    const steady::time_point deadline = steady::now() + limit;
    while (!data.empty()) {
        const ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data = data.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0 || !wait_for(socket_.get(), POLLOUT, left)) return false;
    }
    return true;
}

bool connection::drain() const {
    std::uint8_t unread[65536];
    for (;;) {
        const ssize_t got = ::recv(socket_.get(), unread, sizeof unread, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN;
    }
}

listening_socket::listening_socket(const std::string& address, std::uint16_t port) : socket_(tcp_socket()) {
    const sockaddr_in local = address_of(address, port);
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(socket_.get(), SOMAXCONN) != 0)
        throw std::runtime_error("can't listen on " + address + ':' + std::to_string(port));
}

std::optional<connection> listening_socket::accept(std::chrono::milliseconds limit) const {
    if (!wait_for(socket_.get(), POLLIN, limit)) return std::nullopt;
    lib::descriptor accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted) return std::nullopt;
    return connection(std::move(accepted));
}

std::vector<connection> open_many(const std::string& address, std::uint16_t port, int count,
                                  std::chrono::milliseconds limit) {
    std::vector<lib::descriptor> pending;
    for (int i = 0; i < count; ++i)
        if (lib::descriptor socket = start_connection(address, port, {}, 0)) pending.push_back(std::move(socket));
    std::vector<connection> opened;
    const steady::time_point deadline = steady::now() + limit;
    for (lib::descriptor& socket : pending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (wait_for(socket.get(), POLLOUT, std::max(left, std::chrono::milliseconds(0))) && is_connected(socket.get()))
            opened.emplace_back(std::move(socket));
    }
    return opened;
}

}  // namespace hostile
