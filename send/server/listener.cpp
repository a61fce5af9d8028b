/*
 * Finds a free TCP port, listens on it and passes accepted connections to a handler on a thread of
 * its own. The constructor does the binding, so port() is valid before start, and connections that
 * arrive in between wait in the backlog. Listeners of the process draw their ports from one atomic
 * counter, which the destructor sets back to the port it gives up.
 */
#include "send/server/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "core/clock.h"
#include "core/network/socket_options.h"
#include "core/threads/thread.h"

namespace qel::reference::send {
namespace {

constexpr std::uint32_t first_port = 5961, port_count = 65535;
constexpr int backlog = 128;
constexpr std::chrono::milliseconds pause_when_exhausted{50};

std::atomic<std::uint32_t> next_port = first_port;

bool is_socket_dead(int error) { return error == EINVAL || error == EBADF || error == ENOTSOCK; }

/// A restarted sender takes its old port again, so that receivers given its address find it there.
lib::descriptor open_socket() {
    lib::descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket) network::allow_rebinding_after_restart(socket.get());
    return socket;
}

}  // namespace

listener::listener(const config::logger& log) : log_(log), socket_(open_socket()) {
    // Read at once, before another call can change errno; listen_on_free_port overwrites it with
    // its own latest failure.
    int error = errno;
    if (socket_ && listen_on_free_port(error)) return;
    const char* const problem = socket_ ? "server failed to find a bindable port" : "server failed to create socket";
    const std::error_code cause(error, std::generic_category());
    log_.write(config::log_level::error, "%s: %s", problem, cause.message().c_str());
    throw std::system_error(cause, problem);
}

listener::~listener() {
    stop();
    // The socket must be closed before the port is offered, or the next listener could find it
    // still taken.
    socket_.reset();
    next_port = port_;
}

void listener::start(std::function<void(lib::descriptor)> on_accepted) {
    thread_ = lib::start_thread("qels:accept", [this, handler = std::move(on_accepted)] { accept_loop(handler); });
}

void listener::stop() {
    // The flag goes first: shutdown wakes the blocked accept, and the loop must then see the flag
    // and leave quietly instead of reporting a dead socket. A second call finds no thread to join.
    stopping_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

bool listener::listen_on_free_port(int& error) {
    for (std::uint32_t attempt = 0; attempt < port_count; ++attempt) {
        // The remainder runs from 0 to 65534, and 0 is skipped: counter values 65534, 65535 and
        // 65536 give port 65534, a skip and port 1.
        port_ = static_cast<std::uint16_t>(next_port++ % port_count);
        if (port_ == 0) continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = errno;
            continue;
        }
        if (::listen(socket_.get(), backlog) == 0) return true;
        error = errno;
        // Another process bound the same port in the same moment, and listened first. This socket is bound for good.
        if (error != EADDRINUSE) return false;
        socket_ = open_socket();
        if (!socket_) {
            error = errno;
            return false;
        }
    }
    return false;
}

void listener::accept_loop(const std::function<void(lib::descriptor)>& on_accepted) {
    for (;;) {
        lib::descriptor accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Saved before other calls can change it. A dead socket ends the loop, and EINTR and
        // ECONNABORTED retry at once. Other errors, such as EMFILE, pause first, since the
        // connection still waiting would make accept fail again immediately.
        const int error = errno;
        if (stopping_) return;
        if (accepted)
            lib::guarded([&] { on_accepted(std::move(accepted)); });
        else if (is_socket_dead(error))
            return log_.write(config::log_level::error, "server failed to accept new connection");
        else if (error != EINTR && error != ECONNABORTED)
            lib::sleep_for(pause_when_exhausted);
    }
}

}  // namespace qel::reference::send
