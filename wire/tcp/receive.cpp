#include <netinet/tcp.h>

#include <deque>

#include "core/network/io_instance.h"
#include "wire/sockets.h"
#include "wire/tcp/dispatcher.h"
#include "wire/tcp/listener.h"
#include "wire/tcp/packet_reader.h"
#include "wire/tcp/transport.h"

namespace QEL_tcp {
namespace {

/// Owned by its one outstanding operation or by the held list, so one thread at a time uses it. Letting go closes it.
struct connection {
    explicit connection(socket opened) : link(std::move(opened)) {}

    socket link;
    packet_reader reader;
};

using connection_ptr = std::shared_ptr<connection>;

void set_receiving_options(socket& link) {
    constexpr int receive_buffer_size = 1 << 20;
    wire::set_option(link, IPPROTO_TCP, TCP_NODELAY, 1);
    wire::set_option(link, SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
    wire::set_option(link, SOL_SOCKET, SO_KEEPALIVE, 1);
    wire::set_option(link, IPPROTO_TCP, TCP_QUICKACK, 1);
}

/// Reads every connection on two I/O threads and puts their packets back in order. A connection whose next packet is
/// early is held, unread, until the others have caught up.
class receive final : public wire::receive_transport {
public:
    receive(const receive_settings& settings, wire::buffer_destination_t& destination)
        : adapters_(wire::usable_adapters(settings.subnets)), dispatcher_(destination) {
        if (!wire::are_distinct_paths(adapters_)) adapters_.push_back(wire::any_adapter());
        std::error_code error;
        listener_.acceptor().bind({asio::ip::address_v4::any(), settings.port}, error);
        if (!error) port_ = listener_.start([this](socket accepted) { on_accept(std::move(accepted)); });
    }

    ~receive() override { io_.stop(); }

    bool has_failed() const { return port_ == 0; }
    std::uint16_t port() const override { return port_; }

private:
    /// Far more than any sender has. A held connection is not read, so its peer's leaving goes unnoticed.
    static constexpr std::size_t max_held = 256;

    void on_accept(socket accepted) {
        std::error_code local_error, remote_error;
        const asio::ip::address local = accepted.local_endpoint(local_error).address();
        const asio::ip::tcp::endpoint sender = accepted.remote_endpoint(remote_error);
        if (local_error || remote_error) return;

        const bool is_loopback = local.is_loopback() || sender.address().is_loopback();
        const network::adapter_list back = is_loopback ? network::adapter_list(1) : adapters_;
        // The sender writes on every connection that is greeted, so one that is not kept must not be.
        if (network::adapters_contain(local, back)) {
            const packet_header::bytes greeting = marker_header.write();
            ::send(accepted.native_handle(), greeting.data(), greeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            on_connect(std::make_shared<connection>(std::move(accepted)));
        }
        for (const network::adapter& from : back) connect_back({from.address, 0}, sender);
    }

    void connect_back(const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& sender) {
        const auto opened = std::make_shared<connection>(socket(io_.context()));
        std::error_code error;
        opened->link.open(from.protocol(), error);
        if (!error) opened->link.bind(from, error);
        if (error) return;
        opened->link.async_connect(sender, [this, opened](std::error_code failure) {
            if (!failure) on_connect(opened);
        });
    }

    void on_connect(const connection_ptr& ready) {
        set_receiving_options(ready->link);
        start_read(ready);
    }

    void start_read(const connection_ptr& from) {
        const std::span<std::uint8_t> space = from->reader.free_space();
        from->link.async_read_some(asio::buffer(space.data(), space.size()),
                                   [this, from](std::error_code error, std::size_t count) {
                                       if (error) return;
                                       from->reader.filled(count);
                                       for (const connection_ptr& drained : take_packets(from)) start_read(drained);
                                   });
    }

    /// Takes what is next in sequence from this connection and the held ones. Returns those that need more bytes.
    std::vector<connection_ptr> take_packets(connection_ptr from) {
        std::vector<connection_ptr> drained;
        const std::scoped_lock lock(mutex_);
        for (; from; from = release_next_held()) {
            std::optional<received_packet> packet;
            while ((packet = from->reader.front()) && packet->header.sequence == joiner_.expected()) {
                dispatcher_.packet_arrived(joiner_.add(*packet));
                from->reader.pop(*packet);
            }
            if (packet)
                hold(from, packet->header.sequence);
            else if (!from->reader.is_broken())
                drained.push_back(from);
        }
        return drained;
    }

    void hold(const connection_ptr& early, std::uint16_t sequence) {
        if (held_.size() == max_held) held_.pop_front();
        held_.push_back({early, sequence});
    }

    connection_ptr release_next_held() {
        const auto next = std::ranges::find(held_, joiner_.expected(), &held_packet::sequence);
        if (next == held_.end()) return nullptr;
        connection_ptr released = std::move(next->from);
        held_.erase(next);
        return released;
    }

    struct held_packet {
        connection_ptr from;
        std::uint16_t sequence;
    };

    io_instance io_{2};
    network::adapter_list adapters_;  // from which it connects back
    std::uint16_t port_ = 0;

    std::mutex mutex_;  // guards these two
    message_joiner joiner_;
    std::deque<held_packet> held_;

    dispatcher dispatcher_;
    listener listener_{io_.context()};
};

}  // namespace

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept {
    return wire::open_transport<receive>(settings, destination);
}

}  // namespace QEL_tcp
