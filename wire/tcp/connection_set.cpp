#include "wire/tcp/connection_set.h"

#include <netinet/tcp.h>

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
    constexpr int unacknowledged_limit_ms = 10'000;
    constexpr timeval one_second{1, 0};
    wire::set_option(link, IPPROTO_TCP, TCP_NODELAY, 1);
    wire::set_option(link, SOL_SOCKET, SO_SNDBUF, send_buffer_size);
    wire::set_option(link, SOL_SOCKET, SO_KEEPALIVE, 1);
    wire::set_option(link, IPPROTO_TCP, TCP_QUICKACK, 1);
    wire::set_option(link, SOL_SOCKET, SO_SNDTIMEO, one_second);
    wire::set_option(link, SOL_SOCKET, SO_RCVTIMEO, one_second);
    wire::set_option(link, IPPROTO_TCP, TCP_USER_TIMEOUT, unacknowledged_limit_ms);
    network::shorten_retransmission_timeout(link.native_handle());
}

}  // namespace

/// An outgoing connection until it has been greeted.
struct connection_set::attempt {
    explicit attempt(asio::io_context& context) : link(context) {}

    socket link;
    packet_header::bytes greeting{};
};

bool connection_set::open(const network::adapter_list& adapters, const asio::ip::tcp::endpoint& receiver) {
    // A port that only the ended connections of a sender's last life hold is taken again. It is shared, with the
    // connections opened from it, only once it is bound, so that the port is nobody else's.
    if (!network::allow_rebinding_after_restart(listener_.acceptor().native_handle()) ||
        !wire::bind_sending_port(listener_.acceptor(), asio::ip::address_v4::any()) ||
        !wire::set_option(listener_.acceptor(), SOL_SOCKET, SO_REUSEPORT, 1))
        return false;
    const std::uint16_t port = listener_.start([this](socket accepted) { register_connection(std::move(accepted)); });

    bool started = false;
    for (const network::adapter& from : adapters) started |= start_connect({from.address, port}, receiver);
    return started;
}

bool connection_set::start_connect(const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& receiver) {
    const auto pending = std::make_shared<attempt>(context_);
    std::error_code error;
    pending->link.open(from.protocol(), error);
    if (error || !wire::set_option(pending->link, SOL_SOCKET, SO_REUSEADDR, 1) ||
        !wire::set_option(pending->link, SOL_SOCKET, SO_REUSEPORT, 1))
        return false;
    pending->link.bind(from, error);
    if (error) return false;

    pending->link.async_connect(receiver, [this, pending](std::error_code failure) {
        if (!failure) read_greeting(pending);
    });
    return true;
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
