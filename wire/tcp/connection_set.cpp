#include "wire/tcp/connection_set.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include <asio/read.hpp>

#include "core/network/socket_options.h"
#include "wire/sockets.h"
#include "wire/tcp/packet.h"

namespace QEL_tcp {
namespace {

/// One that the sender opened and one that the receiver opened back.
constexpr std::ptrdiff_t connections_per_address_pair = 2;

void set_sending_options(socket& link) {
    constexpr int send_buffer_size = 1 << 20;
    constexpr timeval one_second{1, 0};
    wire::set_option(link, IPPROTO_TCP, TCP_NODELAY, 1);
    wire::set_option(link, SOL_SOCKET, SO_SNDBUF, send_buffer_size);
    wire::set_option(link, SOL_SOCKET, SO_KEEPALIVE, 1);
    wire::set_option(link, IPPROTO_TCP, TCP_QUICKACK, 1);
    wire::set_option(link, SOL_SOCKET, SO_SNDTIMEO, one_second);
    wire::set_option(link, SOL_SOCKET, SO_RCVTIMEO, one_second);
    network::end_when_unacknowledged(link.native_handle());
    network::shorten_retransmission_timeout(link.native_handle());
}

enum class start { begun, ends_taken, failed };

/// Binds `link` to `from` and begins to connect it to `to`, without waiting. Its ends are taken while a connection
/// between them has not yet finished closing, as one of a sender that had the port before may not have.
start begin_connect(socket& link, const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& to) {
    std::error_code error;
    link.open(from.protocol(), error);
    if (error || !wire::set_option(link, SOL_SOCKET, SO_REUSEADDR, 1) ||
        !wire::set_option(link, SOL_SOCKET, SO_REUSEPORT, 1))
        return start::failed;
    link.bind(from, error);
    if (!error) link.native_non_blocking(true, error);
    if (error) return start::failed;
    // Called directly, connect tells at once whether the ends are taken: before the port is given to the listener.
    if (::connect(link.native_handle(), to.data(), static_cast<socklen_t>(to.size())) == 0 || errno == EINPROGRESS)
        return start::begun;
    return errno == EADDRNOTAVAIL ? start::ends_taken : start::failed;
}

}  // namespace

/// An outgoing connection until it has been greeted.
struct connection_set::attempt {
    explicit attempt(asio::io_context& context) : link(context) {}

    socket link;
    packet_header::bytes greeting{};
};

bool connection_set::open(const network::adapter_list& adapters, const asio::ip::tcp::endpoint& receiver) {
    for (std::uint16_t first = wire::first_sending_port;;) {
        const std::uint16_t port = listen_from(first);
        if (port == 0) return false;

        std::vector<std::shared_ptr<attempt>> begun;
        bool are_ends_taken = false;
        for (const network::adapter& from : adapters) {
            auto pending = std::make_shared<attempt>(context_);
            const start started = begin_connect(pending->link, {from.address, port}, receiver);
            if (started == start::begun) begun.push_back(std::move(pending));
            are_ends_taken |= started == start::ends_taken;
        }
        if (!are_ends_taken) {
            for (const std::shared_ptr<attempt>& pending : begun) await_connection(pending);
            listener_.accept([this](socket accepted) { register_connection(std::move(accepted)); });
            return !begun.empty();
        }
        // Every connection comes from the port on which the set listens, so the set moves to the next port.
        listener_.acceptor().close();
        listener_.acceptor().open(asio::ip::tcp::v4());
        first = static_cast<std::uint16_t>(port + 1);
    }
}

std::uint16_t connection_set::listen_from(std::uint16_t first) {
    // A port that only the ended connections of a sender's last life hold is taken again. It is shared, with the
    // connections opened from it, only once it is bound, so that the port is nobody else's.
    asio::ip::tcp::acceptor& acceptor = listener_.acceptor();
    if (!network::allow_rebinding_after_restart(acceptor.native_handle()) ||
        !wire::bind_sending_port(acceptor, asio::ip::address_v4::any(), first) ||
        !wire::set_option(acceptor, SOL_SOCKET, SO_REUSEPORT, 1))
        return 0;
    return listener_.listen();
}

void connection_set::await_connection(const std::shared_ptr<attempt>& pending) {
    pending->link.async_wait(socket::wait_write, [this, pending](std::error_code error) {
        int failure = 0;
        socklen_t size = sizeof failure;
        if (!error && ::getsockopt(pending->link.native_handle(), SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
            failure == 0)
            read_greeting(pending);
    });
}

void connection_set::read_greeting(const std::shared_ptr<attempt>& connected) {
    asio::async_read(connected->link, asio::buffer(connected->greeting),
                     [this, connected](std::error_code error, std::size_t) {
                         const packet_header greeting = packet_header::read(connected->greeting);
                         if (!error && greeting.length == marker_header.length && greeting.flags == marker_header.flags)
                             register_connection(std::move(connected->link));
                     });
}

void connection_set::register_connection(socket link) {
    std::error_code local_error, remote_error;
    const std::pair ends(link.local_endpoint(local_error).address(), link.remote_endpoint(remote_error).address());
    if (local_error || remote_error) return;

    const auto is_alive_between_ends = [&](const connection& listed) {
        std::error_code gone;
        return listed.ends == ends && (listed.link.remote_endpoint(gone), !gone);
    };
    if (std::ranges::count_if(connections_, is_alive_between_ends) >= connections_per_address_pair) return;

    set_sending_options(link);
    connections_.push_back({std::move(link), ends});
    publish_size();
}

void connection_set::remove(std::size_t index) {
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    publish_size();
}

void connection_set::publish_size() {
    const std::scoped_lock lock(mutex_);
    has_connections_ = !connections_.empty();
    changed_.notify_all();
}

bool connection_set::wait_for_connection(std::chrono::microseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return has_connections_; });
}

bool connection_set::is_empty() const {
    const std::scoped_lock lock(mutex_);
    return !has_connections_;
}

}  // namespace QEL_tcp
