#include <random>
#include <utility>

#include <asio/post.hpp>

#include "core/clock.h"
#include "core/network/io_instance.h"
#include "wire/send_queue.h"
#include "wire/sockets.h"
#include "wire/tcp/connection_set.h"
#include "wire/tcp/pacing.h"
#include "wire/tcp/packet_writer.h"
#include "wire/tcp/packetize.h"
#include "wire/tcp/transport.h"

namespace QEL_tcp {
namespace {

/// Writes the packets of each message on its connections in turn. Its one I/O thread does both that and the connecting.
class send final : public wire::send_transport {
public:
    explicit send(const send_settings& settings)
        : local_(network::is_local_address(settings.address, network::enumerate_adapters(false))) {
        failed_ = !lib::guarded([&] { return open(settings); });
    }

    ~send() override {
        writer_.stop();
        io_.stop();
        queue_.close();
        while (const auto unsent = queue_.pop()) unsent->complete(true);
    }

    bool has_failed() const { return failed_; }

    bool send_message(wire::outgoing_message message, wire::completion done) override {
        queue_.push({std::move(message), std::move(done)});
        asio::post(io_.context(), [this] { send_worker(); });
        return !connections_.is_empty();
    }

    void abandon() override { writer_.stop(); }

private:
    static constexpr std::size_t max_waiting = 3;

    bool open(const send_settings& settings) {
        network::adapter_list adapters = wire::usable_adapters(settings.subnets);
        if (local_)
            adapters.emplace_back();
        else if (!wire::are_distinct_paths(adapters))
            adapters.push_back(wire::any_adapter());

        const asio::ip::address target = local_ ? asio::ip::address_v4::loopback() : settings.address;
        return connections_.open(adapters, {target, settings.port}) &&
               (settings.wait.count() == 0 || connections_.wait_for_connection(settings.wait));
    }

    void send_worker() {
        const wire::send_queue::entry next = queue_.pop().value();
        // Running out of memory loses the message before any of it is written, and leaves the transport sound.
        const bool written = lib::guarded(true, [&] { return write_message(next.message); });
        if (written && !local_ && queue_.is_empty()) write_markers();
        next.complete(written || writer_.is_stopped());
    }

    bool write_message(const wire::outgoing_message& message) {
        if (connections_.size() == 0) return false;
        const std::span<const packet_t> packets = packetizer_.assign(message.ranges);
        const pacing schedule(local_ ? wire::media_duration{} : message.pacing, packets.size(), random_() >> 16);
        const std::chrono::nanoseconds start = lib::now_ns();
        connections_.swap_with_first(random_() % connections_.size());

        std::size_t turn = 0;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            packet_header header{static_cast<std::uint16_t>(packets[k].length), sequence_++};
            if (k == 0) header.flags |= packet_header::first;
            if (k + 1 == packets.size()) header.flags |= packet_header::last;
            if (schedule.is_paced()) writer_.sleep_until(start + schedule.due(k));
            if (!write_packet(header, packets[k], turn)) return false;
        }
        return true;
    }

    /// A connection that fails is dropped, and the whole packet goes to the next.
    bool write_packet(const packet_header& header, const packet_t& packet, std::size_t& turn) {
        while (connections_.size() != 0 && !writer_.is_stopped()) {
            if (turn >= connections_.size()) turn = 0;
            if (writer_.write(connections_.handle(turn), header, packet.payload())) {
                ++turn;
                return true;
            }
            connections_.remove(turn);
        }
        return false;
    }

    /// Something after the last packet of each connection makes TCP notice its loss without a time-out. A connection
    /// that fails here fails again on the next message.
    void write_markers() {
        for (std::size_t i = 0; i < connections_.size(); ++i) writer_.write(connections_.handle(i), marker_header, {});
    }

    const bool local_;  // the receiver is on this machine
    bool failed_ = true;
    io_instance io_{1};
    wire::send_queue queue_{max_waiting};

    connection_set connections_{io_.context()};
    packet_writer writer_;
    packetize packetizer_;
    std::uint16_t sequence_ = 0;
    std::minstd_rand random_{std::random_device()()};
};

}  // namespace

std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept {
    return wire::open_transport<send>(settings);
}

}  // namespace QEL_tcp
