#include <netinet/tcp.h>

#include <algorithm>
#include <deque>
#include <vector>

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
    connection(socket opened, std::uint16_t from_port, std::uint64_t starts)
        : link(std::move(opened)), sender_port(from_port), stream(starts) {}

    socket link;
    packet_reader reader;
    /// The port on which its sender listens. A sender opens all its connections from there, and is answered there.
    const std::uint16_t sender_port;
    /// How often the stream had started over when it came.
    const std::uint64_t stream;
};

using connection_ptr = std::shared_ptr<connection>;

/// How many connections of each sender port are being read. There are few senders at a time, so a short list serves,
/// and it keeps its room: holding and releasing connections, as packets come early and late, allocates nothing.
class read_counts {
public:
    void add(std::uint16_t port) {
        const auto counted = find(port);
        if (counted == counts_.end())
            counts_.push_back({port, 1});
        else
            ++counted->connections;
    }

    void remove(std::uint16_t port) {
        const auto counted = find(port);
        if (counted != counts_.end() && --counted->connections == 0) counts_.erase(counted);
    }

    bool contains(std::uint16_t port) const {
        return std::ranges::any_of(counts_, [port](const port_count& each) { return each.port == port; });
    }

private:
    struct port_count {
        std::uint16_t port;
        std::size_t connections;
    };

    std::vector<port_count>::iterator find(std::uint16_t port) {
        return std::ranges::find(counts_, port, &port_count::port);
    }

    std::vector<port_count> counts_;
};

void set_receiving_options(socket& link) {
    constexpr int receive_buffer_size = 1 << 20;
    wire::set_option(link, IPPROTO_TCP, TCP_NODELAY, 1);
    wire::set_option(link, SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
    wire::set_option(link, SOL_SOCKET, SO_KEEPALIVE, 1);
    wire::set_option(link, IPPROTO_TCP, TCP_QUICKACK, 1);
}

/// Reads every connection on two I/O threads and puts their packets back in order. A connection whose next packet is
/// early is held, unread, until the others have caught up.
///
/// A freed port soon serves the next endpoint, so a sender that answers a request which the receiver has already taken
/// back can reach the endpoint that was opened after it. The sender that follows numbers its packets from 0 again, and
/// would wait for ever behind the first one's count. So once no connection of the sender is read any more, a packet 0
/// from another sender's port starts the stream over: the message being joined and the earlier connections are dropped.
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
            on_connect(std::make_shared<connection>(std::move(accepted), sender.port(), current_stream()));
        }
        for (const network::adapter& from : back) connect_back({from.address, 0}, sender);
    }

    void connect_back(const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& sender) {
        const auto opened = std::make_shared<connection>(socket(io_.context()), sender.port(), current_stream());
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
        {
            const std::scoped_lock lock(mutex_);
            read_from_.add(ready->sender_port);
        }
        start_read(ready);
    }

    void start_read(const connection_ptr& from) {
        const std::span<std::uint8_t> space = from->reader.free_space();
        from->link.async_read_some(asio::buffer(space.data(), space.size()),
                                   [this, from](std::error_code error, std::size_t count) {
                                       if (!error) from->reader.filled(count);
                                       for (const connection_ptr& drained : take_packets(from, !error))
                                           start_read(drained);
                                   });
    }

    std::uint64_t current_stream() {
        const std::scoped_lock lock(mutex_);
        return stream_;
    }

    /// Takes what is next in sequence from this connection, unless it has ended, and from the held ones. Returns those
    /// that need more bytes; one of an earlier sender is neither returned nor held, and so closes.
    std::vector<connection_ptr> take_packets(connection_ptr from, bool is_open) {
        std::vector<connection_ptr> drained;
        const std::scoped_lock lock(mutex_);
        if (!is_open) {
            stop_reading(*from);
            from = next_sender_waiting();
        }
        for (; from; from = release_next_held()) {
            if (!belongs_to_stream(*from)) {
                stop_reading(*from);
                continue;
            }
            std::optional<received_packet> packet;
            while ((packet = from->reader.front())) {
                if (packet->header.sequence != joiner_.expected() && starts_another_sender(*from, packet->header))
                    start_over(*from);
                if (packet->header.sequence != joiner_.expected()) break;
                dispatcher_.packet_arrived(joiner_.add(*packet));
                from->reader.pop(*packet);
                last_sender_port_ = from->sender_port;
            }
            if (packet)
                hold(from, packet->header.sequence);
            else if (from->reader.is_broken())
                stop_reading(*from);
            else
                drained.push_back(from);
        }
        return drained;
    }

    // The callers of these hold `mutex_`.

    void stop_reading(const connection& link) { read_from_.remove(link.sender_port); }

    /// Connections that came since the stream last started over carry it, and so do all of the sender that it started
    /// over for, which may have opened some of them before.
    bool belongs_to_stream(const connection& link) const {
        return link.stream == stream_ || link.sender_port == restarted_for_;
    }

    /// Any sender may connect, so one that has not gone may not be cut off.
    bool starts_another_sender(const connection& link, const packet_header& header) const {
        return header.sequence == 0 && last_sender_port_ && link.sender_port != *last_sender_port_ &&
               !read_from_.contains(*last_sender_port_);
    }

    void start_over(const connection& first) {
        ++stream_;
        restarted_for_ = first.sender_port;
        joiner_.restart();
        std::erase_if(held_, [this](const held_packet& entry) { return !belongs_to_stream(*entry.from); });
    }

    /// The sender's last connection that was read has ended: another sender may have been held back by it.
    connection_ptr next_sender_waiting() {
        const auto first = std::ranges::find_if(held_, [this](const held_packet& entry) {
            return starts_another_sender(*entry.from, {.sequence = entry.sequence});
        });
        if (first == held_.end()) return nullptr;
        start_over(*first->from);
        return release_next_held();
    }

    void hold(const connection_ptr& early, std::uint16_t sequence) {
        stop_reading(*early);
        if (held_.size() == max_held) held_.pop_front();
        held_.push_back({early, sequence});
    }

    connection_ptr release_next_held() {
        const auto next = std::ranges::find(held_, joiner_.expected(), &held_packet::sequence);
        if (next == held_.end()) return nullptr;
        connection_ptr released = std::move(next->from);
        held_.erase(next);
        read_from_.add(released->sender_port);
        return released;
    }

    struct held_packet {
        connection_ptr from;
        std::uint16_t sequence;
    };

    io_instance io_{2};
    network::adapter_list adapters_;  // from which it connects back
    std::uint16_t port_ = 0;

    std::mutex mutex_;  // guards these six
    message_joiner joiner_;
    std::deque<held_packet> held_;
    read_counts read_from_;                          // connections that are read, by sender port
    std::optional<std::uint16_t> last_sender_port_;  // that of the connection whose packet was taken last
    std::uint64_t stream_ = 0;                       // how often the stream has started over
    std::optional<std::uint16_t> restarted_for_;     // the sender port of the latest start

    dispatcher dispatcher_;
    listener listener_{io_.context()};
};

}  // namespace

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept {
    return wire::open_transport<receive>(settings, destination);
}

}  // namespace QEL_tcp
