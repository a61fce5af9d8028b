#pragma once

#include <functional>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace QEL_tcp {

using socket = asio::ip::tcp::socket;

/// Accepts connections for as long as its I/O context runs, whatever fails in between.
class listener {
public:
    using handler = std::function<void(socket accepted)>;

    /// Opens an IPv4 socket, for the owner to bind; the connections that it accepts belong to `connections`. Throws
    /// like `start`.
    listener(asio::io_context& context, asio::io_context& connections)
        : acceptor_(context, asio::ip::tcp::v4()), retry_(context), connections_(connections.get_executor()) {}
    explicit listener(asio::io_context& context) : listener(context, context) {}

    asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

    /// Listens and returns the port. With several I/O threads `on_accept` may run on them at once.
    std::uint16_t start(handler on_accept) {
        const std::uint16_t port = listen();
        accept(std::move(on_accept));
        return port;
    }

    /// The same in two steps: connections that come in between wait for `accept`.
    std::uint16_t listen();
    void accept(handler on_accept);

private:
    void start_accept();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    const asio::any_io_executor connections_;
    handler on_accept_;
};

}  // namespace QEL_tcp
