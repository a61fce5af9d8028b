/*
 * Exchanges NUL-terminated texts over TCP, as client or as server. Both get their socket from
 * `open_socket`, which connects or binds it by the function passed in. Reading and accepting go
 * through `becomes_readable` first, which bounds each wait by the patience. A connection also
 * keeps the bytes that arrived beyond the last text it returned.
 */
#include "tests/support/text_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <utility>

#include "tests/support/wait.h"

namespace test {
namespace {

/// A socket that is bound or connected by `attach`.
int open_socket(decltype(&::connect) attach, in_addr_t address, std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // `address` is in host order, like the INADDR_ constants, which is why `to_address` turns the
    // result of `inet_addr` round with `ntohl`.
    const sockaddr_in at{AF_INET, htons(port), {htonl(address)}, {}};
    if (attach(socket, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return socket;
    // Saved first because `close` may change errno.
    const int error = errno;
    ::close(socket);
    throw std::system_error(error, std::generic_category(), "port " + std::to_string(port));
}

bool becomes_readable(int socket) {
    pollfd readable{socket, POLLIN, 0};
    // Also true when the peer hangs up or the socket has an error; the `recv` that follows then
    // returns 0 or -1.
    return ::poll(&readable, 1, std::chrono::milliseconds(patience).count()) > 0;
}

}  // namespace

text_connection text_connection::to_port(std::uint16_t port) {
    return text_connection(open_socket(::connect, INADDR_LOOPBACK, port));
}

text_connection text_connection::to_address(const std::string& ip, std::uint16_t port) {
    return text_connection(open_socket(::connect, ntohl(::inet_addr(ip.c_str())), port));
}

// The source is left with -1, so its destructor does not close the socket that moved here.
text_connection::text_connection(text_connection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), unread_(std::move(other.unread_)) {}

text_connection::~text_connection() {
    if (socket_ >= 0) ::close(socket_);
}

bool text_connection::send_bytes(std::string_view bytes) const {
    // Without MSG_NOSIGNAL, sending on a connection that the peer has closed could raise SIGPIPE
    // and end the process.
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes);
}

std::optional<std::string> text_connection::read_message() {
    // Only what arrived is searched, so that a long text takes a time in proportion to its length.
    for (std::size_t searched = 0; unread_.find('\0', searched) == std::string::npos;) {
        char buffer[65536];
        const ssize_t size = becomes_readable(socket_) ? ::recv(socket_, buffer, sizeof buffer, 0) : 0;
        if (size <= 0) return std::nullopt;
        searched = unread_.size();
        unread_.append(buffer, static_cast<std::size_t>(size));
    }
    // `c_str` ends the copy at the first NUL. If "a", a NUL and "bc" are unread, this returns "a",
    // removes two bytes and leaves "bc" for the next call.
    std::string text = unread_.c_str();
    unread_.erase(0, text.size() + 1);
    return text;
}

bool text_connection::is_closed_by_peer() const {
    char byte = 0;
    // Text that is still unread counts as something sent. A byte that arrives here is taken off
    // the stream, so a later `read_message` would miss it. Running out of patience gives false as
    // well.
    return unread_.empty() && becomes_readable(socket_) && ::recv(socket_, &byte, 1, 0) <= 0;
}

text_server::text_server(std::uint16_t port) : socket_(open_socket(::bind, INADDR_ANY, port)) {
    ::listen(socket_, SOMAXCONN);
}

text_server::~text_server() { ::close(socket_); }

std::uint16_t text_server::port() const {
    // Asks the kernel for the port, since binding to port 0 leaves the choice to it.
    sockaddr_in at{};
    socklen_t size = sizeof at;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

text_connection text_server::accept() const {
    // Without this wait, `accept4` would block for as long as no client came.
    if (!becomes_readable(socket_)) throw std::runtime_error("no client came");
    return text_connection(::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace test
