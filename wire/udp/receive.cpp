#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/memory/give_back.h"
#include "core/network/endpoint.h"
#include "core/network/io_instance.h"
#include "core/threads/thread.h"
#include "wire/sockets.h"
#include "wire/udp/receive_socket.h"
#include "wire/udp/receive_window.h"
#include "wire/udp/transport.h"

namespace QEL_multicast {
namespace {

using asio::ip::udp;

constexpr int receive_buffer_size = 2 << 20;

/// One socket serves a single adapter. Several get one each, so that each can answer a probe from its own address.
network::adapter_list adapters_to_bind(const network::subnet_list& subnets) {
    network::adapter_list adapters = wire::usable_adapters(subnets);
    if (adapters.size() < 2 || !wire::are_distinct_paths(adapters)) return {wire::any_adapter()};
    adapters.emplace(adapters.begin());
    return adapters;
}

/// Two I/O threads move datagrams from the sockets to a queue. The "qel:udp-dec" thread does everything else.
class receive final : public wire::receive_transport {
public:
    receive(const receive_settings& settings, wire::buffer_destination_t& destination)
        : stream_id_(settings.stream_id),
          port_(settings.port),
          share_(settings.share),
          window_(destination, share_.get()) {
        queue_.reserve(queue_capacity);
        taken_.reserve(queue_capacity);
        lib::guarded([&] {
            if (!(settings.group.is_multicast() ? join(settings.group) : bind_adapters(settings.subnets))) return;
            for (receive_socket& socket : sockets_) socket.start();
            decoder_ = lib::start_thread("qel:udp-dec", [this] { decode_thread(); });
        });
    }

    ~receive() override {
        {
            const std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        io_.stop();
        if (decoder_.joinable()) decoder_.join();
    }

    bool has_failed() const { return !decoder_.joinable(); }
    std::error_code failure() const { return failure_; }
    std::uint16_t port() const override { return port_; }

private:
    /// Datagrams beyond this many are lost. Each is read into a block of the largest datagram's size, so the queue
    /// holds at most 1.5 MB, and the batch being decoded as much again, whatever a peer sends.
    static constexpr std::size_t queue_capacity = 1024;

    /// Unfinished messages are given up after this long without a datagram.
    static constexpr std::chrono::milliseconds silence_limit{500};

    /// The memory of this many unfinished parts given up for room, 1.5 MB, goes back to the system at once.
    static constexpr std::size_t parts_per_give_back = 64;

    bool join(const asio::ip::address& group) {
        if (!group.is_v4()) return false;
        udp::socket socket(io_.context(), udp::v4());
        const ip_mreq membership{{network::to_network_order(group.to_v4())}, {INADDR_ANY}};
        // The system picks the adapter by its route to the group, and refuses when it has none.
        if (!wire::set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1) ||
            !wire::set_option(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership)) {
            failure_ = std::error_code(errno, std::system_category());
            return false;
        }
        return bind_and_keep(std::move(socket), asio::ip::address_v4::any());
    }

    bool bind_adapters(const network::subnet_list& subnets) {
        for (const network::adapter& adapter : adapters_to_bind(subnets)) {
            udp::socket socket(io_.context());
            std::error_code error;
            socket.open(udp::v4(), error);
            if (error) continue;
            if (adapter.interface_index > 0)
                wire::set_option(socket, IPPROTO_IP, IP_UNICAST_IF, htonl(adapter.interface_index));
            if (!bind_and_keep(std::move(socket), adapter.address) && sockets_.empty()) return false;
        }
        return !sockets_.empty();
    }

    bool bind_and_keep(udp::socket socket, const asio::ip::address& address) {
        wire::set_option(socket, SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
        std::error_code error;
        socket.bind({address, port_}, error);
        if (error) {
            failure_ = error;
            return false;
        }
        port_ = socket.local_endpoint().port();
        sockets_.emplace_back(std::move(socket), stream_id_, pool_, [this](std::span<arrival> read) { enqueue(read); });
        return true;
    }

    void enqueue(std::span<arrival> arrivals) {
        {
            const std::scoped_lock lock(mutex_);
            std::ranges::move(arrivals.first(std::min(arrivals.size(), queue_capacity - queue_.size())),
                              std::back_inserter(queue_));
        }
        changed_.notify_one();
    }

    void decode_thread() {
        while (!stopping_) {
            take_queue();
            for (arrival& next : taken_)
                if (!stopping_) decode(next);
            taken_.clear();
            // The room that the window gives up when the share is full is taken by other streams of the sender, whose
            // threads read into arenas of their own: the C allocator would keep these datagrams in ours.
            if (window_.given_up_for_room() - given_back_at_ >= parts_per_give_back) {
                given_back_at_ = window_.given_up_for_room();
                memory::give_back_freed_memory();
            }
        }
    }

    void take_queue() {
        const auto is_ready = [this] { return stopping_ || !queue_.empty(); };
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, silence_limit, is_ready)) {
            // The datagrams of parts that a sender, or a stranger, left unfinished are thousands of small blocks, which
            // the C allocator would otherwise keep long after they have been freed.
            if (window_.restart() != 0) {
                lock.unlock();
                memory::give_back_freed_memory();
                lock.lock();
            }
            changed_.wait(lock, is_ready);
        }
        taken_.swap(queue_);
    }

    void decode(arrival& next) {
        if (next.contents.header().flags != datagram_header::probe) return window_.add(std::move(next.contents));
        for (receive_socket& socket : sockets_) socket.reply_to_probe(next.source);
    }

    const std::uint32_t stream_id_;
    std::uint16_t port_;
    const std::shared_ptr<memory::budget_share> share_;  // outlives the window
    std::error_code failure_;
    memory::allocator pool_;
    io_instance io_{2};
    std::deque<receive_socket> sockets_;

    std::mutex mutex_;  // guards the queue and changes of `stopping_`
    std::condition_variable changed_;
    std::vector<arrival> queue_;
    std::atomic<bool> stopping_ = false;

    // The decode thread's own.
    std::vector<arrival> taken_;
    receive_window window_;
    std::size_t given_back_at_ = 0;  // the parts given up for room when memory was last given back
    std::thread decoder_;
};

}  // namespace

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept {
    return wire::open_transport<receive>(settings, destination);
}

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination,
                                                      std::error_code& failure) noexcept {
    return wire::open_transport_telling<receive>(failure, settings, destination);
}

}  // namespace QEL_multicast
