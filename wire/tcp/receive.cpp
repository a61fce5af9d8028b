#include <netinet/tcp.h>

#include <bit>
#include <map>
#include <vector>

#include "core/log/logger.h"
#include "core/memory/peer_slots.h"
#include "core/network/io_instance.h"
#include "wire/sockets.h"
#include "wire/tcp/dispatcher.h"
#include "wire/tcp/listener.h"
#include "wire/tcp/packet_sequencer.h"
#include "wire/tcp/transport.h"

namespace QEL_tcp {
namespace {

using clock = packet_sequencer::clock;

/// Kept by the receiver until the sequencer lets it go, and by its one outstanding operation.
struct connection {
    connection(socket opened, memory::budget_share& share, memory::address_slots::slot taken = {})
        : slot(std::move(taken)), link(std::move(opened)), reader(share) {}

    memory::address_slots::slot slot;  // of the address of the peer that opened it
    socket link;
    packet_reader reader;
    packet_sequencer::connection_id id = 0;
    asio::ip::address sender;
    std::uint16_t sender_port = 0;  // on which its sender listens
    std::error_code failure;        // once it has ended by itself
};

/// How the last connection of a stream's sender ended: by an error of its own, or else given up by the receiver.
struct connection_end {
    asio::ip::address sender;
    std::error_code failure;

    void log(std::uint16_t port) const {
        const bool is_closed = failure == asio::error::eof;
        const std::string how = !failure                                   ? "was given up by this receiver"
                                : is_closed                                ? "was closed by the sender"
                                : failure == asio::error::connection_reset ? "was reset"
                                                                           : "failed: " + failure.message();
        config::logger::get("tcp")->write(is_closed ? config::log_level::info : config::log_level::warning,
                                          "multi-TCP stream on port %u from %s ended: the sender's last connection %s",
                                          unsigned{port}, sender.to_string().c_str(), how.c_str());
    }
};

using connection_ptr = std::shared_ptr<connection>;

void set_receiving_options(socket& link) {
    constexpr int receive_buffer_size = 1 << 20;
    wire::set_option(link, IPPROTO_TCP, TCP_NODELAY, 1);
    wire::set_option(link, SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
    wire::set_option(link, SOL_SOCKET, SO_KEEPALIVE, 1);
    wire::set_option(link, IPPROTO_TCP, TCP_QUICKACK, 1);
}

/// Reads every connection and lets the sequencer put their packets back in order. One I/O thread reads them all, so
/// that the packets that arrive on one connection free those held on another without waking a second thread or waiting
/// for it to leave the lock; the other thread accepts, greets, connects back and gives up gaps.
class receive final : public wire::receive_transport {
public:
    receive(const receive_settings& settings, wire::buffer_destination_t& destination)
        : peer_(settings.share ? settings.share : std::make_shared<memory::budget_share>(memory::peer_budget_bytes)),
          adapters_(wire::usable_adapters(settings.subnets)),
          dispatcher_(destination) {
        if (!wire::are_distinct_paths(adapters_)) adapters_.push_back(wire::any_adapter());
        // A receiver started again soon after it ended takes the same port, which a firewall may name.
        std::error_code error;
        if (!network::allow_rebinding_after_restart(listener_.acceptor().native_handle())) return;
        listener_.acceptor().bind({asio::ip::address_v4::any(), settings.port}, error);
        if (error) return;
        port_ = listener_.start([this](socket accepted) { on_accept(std::move(accepted)); });
        schedule_healing();
    }

    ~receive() override {
        setting_up_.stop();
        reading_.stop();
    }

    bool has_failed() const { return port_ == 0; }
    std::uint16_t port() const override { return port_; }

private:
    /// Every connection's buffer at its largest, and one more that grows while it gives up its smaller one.
    static constexpr std::size_t buffer_share = (packet_sequencer::max_connections + 1) * max_received_packet_size;

    /// A gap is given up at most this much later than it could be.
    static constexpr auto healing_period = packet_sequencer::gap_limit / 4;

    void on_accept(socket accepted) {
        std::error_code local_error, remote_error;
        const asio::ip::address local = accepted.local_endpoint(local_error).address();
        const asio::ip::tcp::endpoint sender = accepted.remote_endpoint(remote_error);
        if (local_error || remote_error) return;

        memory::address_slots::slot slot = address_slots_.try_take(sender.address(), local);
        if (!slot) return refuse(sender.address());

        const bool is_loopback = local.is_loopback() || sender.address().is_loopback();
        const network::adapter_list back = is_loopback ? network::adapter_list(1) : adapters_;
        // The sender writes on every connection that is greeted, so one that is not kept must not be; and one that is
        // kept is counted before it is greeted, so that a gap its first packet fills is not given up meanwhile.
        if (network::adapters_contain(local, back)) {
            const auto kept = std::make_shared<connection>(std::move(accepted), buffers_, std::move(slot));
            add(kept, sender);
            const packet_header::bytes greeting = marker_header.write();
            ::send(kept->link.native_handle(), greeting.data(), greeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        for (const network::adapter& from : back) connect_back({from.address, 0}, sender);
    }

    /// Only while there is room: strangers who fill it make no connections back to them.
    void connect_back(const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& sender) {
        {
            const std::scoped_lock lock(mutex_);
            if (!sequencer_.has_room(connecting_ + 1)) return;
            ++connecting_;
        }
        const auto opened = std::make_shared<connection>(socket(reading_.context()), buffers_);
        std::error_code error;
        opened->link.open(from.protocol(), error);
        if (!error) opened->link.bind(from, error);
        if (!error) {
            opened->link.async_connect(sender, [this, opened, sender](std::error_code failure) {
                connected_back(failure ? nullptr : opened, sender);
            });
            return;
        }
        connected_back(nullptr, sender);
    }

    void refuse(const asio::ip::address& peer) {
        if (std::has_single_bit(++refused_of_one_address_))
            config::logger::get("tcp")->write(
                config::log_level::warning, "TCP receiver refused %zu connections beyond the %zu of %s",
                refused_of_one_address_, max_connections_per_address, peer.to_string().c_str());
    }

    void connected_back(const connection_ptr& opened, const asio::ip::tcp::endpoint& sender) {
        {
            const std::scoped_lock lock(mutex_);
            --connecting_;
        }
        if (opened) add(opened, sender);
    }

    void add(const connection_ptr& ready, const asio::ip::tcp::endpoint& sender) {
        set_receiving_options(ready->link);
        ready->sender = sender.address();
        ready->sender_port = sender.port();
        std::vector<connection_ptr> to_read;
        {
            const std::scoped_lock lock(mutex_);
            ready->id = sequencer_.open(ready->reader, ready->sender_port);
            connections_.emplace(ready->id, ready);
            to_read = carry_out();
        }
        for (const connection_ptr& each : to_read) start_read(each);
    }

    void start_read(const connection_ptr& from) {
        const std::span<std::uint8_t> space = from->reader.free_space();
        if (space.empty()) return on_read(from, asio::error::no_buffer_space, 0);
        from->link.async_read_some(
            asio::buffer(space.data(), space.size()),
            [this, from](std::error_code error, std::size_t count) { on_read(from, error, count); });
    }

    void on_read(const connection_ptr& from, std::error_code error, std::size_t count) {
        if (!error) from->reader.filled(count);
        std::vector<connection_ptr> to_read;
        {
            const std::scoped_lock lock(mutex_);
            if (error) from->failure = error;
            sequencer_.arrived(from->id, !error, clock::now());
            to_read = carry_out();
        }
        for (const connection_ptr& each : to_read) start_read(each);
    }

    void schedule_healing() {
        healing_.expires_after(healing_period);
        healing_.async_wait([this](std::error_code error) {
            if (error) return;
            std::vector<connection_ptr> to_read;
            std::optional<connection_end> ended;
            {
                const std::scoped_lock lock(mutex_);
                const clock::time_point now = clock::now();
                sequencer_.heal(now);
                to_read = carry_out();
                if (!has_ended_ && sequencer_.has_ended(now)) {
                    ended = last_end_;
                    sequencer_.free_kept_memory();
                }
                has_ended_ = has_ended_ || ended;
            }
            for (const connection_ptr& each : to_read) start_read(each);
            if (ended) {
                ended->log(port_);
                dispatcher_.end();
            }
            schedule_healing();
        });
    }

    /// The caller holds `mutex_`.
    void note_end(const connection& closing) {
        if (closing.sender_port == sequencer_.sender_port()) last_end_ = {closing.sender, closing.failure};
    }

    /// Closes what the sequencer has let go and returns what it wants read. The caller holds `mutex_`.
    std::vector<connection_ptr> carry_out() {
        for (const packet_sequencer::connection_id id : sequencer_.to_close()) {
            const auto found = connections_.find(id);
            if (found == connections_.end()) continue;
            // Its read, if one is outstanding, completes and lets it go. Shutting down is safe beside that read.
            note_end(*found->second);
            ::shutdown(found->second->link.native_handle(), SHUT_RDWR);
            connections_.erase(found);
        }
        std::vector<connection_ptr> to_read;
        for (const packet_sequencer::connection_id id : sequencer_.to_read()) to_read.push_back(connections_.at(id));
        return to_read;
    }

    memory::address_slots address_slots_{max_connections_per_address};  // outlives the connections
    std::size_t refused_of_one_address_ = 0;                            // on the thread that accepts
    // The messages being joined draw on it directly: a stream of large pictures has widened it for them.
    const std::shared_ptr<memory::budget_share> peer_;
    memory::budget_share buffers_{buffer_share, *peer_};

    io_instance reading_{1};
    io_instance setting_up_{1};
    network::adapter_list adapters_;  // from which it connects back
    std::uint16_t port_ = 0;

    std::mutex mutex_;  // guards what follows, up to the dispatcher
    packet_sequencer sequencer_{
        *peer_, [this](std::optional<joined_message> ended) { dispatcher_.packet_arrived(std::move(ended)); }};
    std::map<packet_sequencer::connection_id, connection_ptr> connections_;
    std::size_t connecting_ = 0;  // connections back that are not yet open
    connection_end last_end_;     // of the sender's connections
    bool has_ended_ = false;

    // After the sequencer: the messages that wait in it go back to the sequencer's pool as it ends.
    dispatcher dispatcher_;

    listener listener_{setting_up_.context(), reading_.context()};
    asio::steady_timer healing_{setting_up_.context()};
};

}  // namespace

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept {
    return wire::open_transport<receive>(settings, destination);
}

}  // namespace QEL_tcp
