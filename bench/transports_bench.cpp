// Carries unpaced messages between two hosts over each transport, beside a plain TCP socket.
//
// UDP has no flow control, so it is also held to falling rates until it loses nothing. The receiver's socket buffer and
// its queue each hold 1,000 to 2,000 datagrams: a thread that waits for a processor longer than 12 ms at 1 Gbit/s, or
// 3 ms at 4, can cost messages. On a busy machine, run this under `chrt -r 1`.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <thread>

#include "bench/table.h"
#include "tests/support/hosts.h"
#include "tests/support/sandbox.h"
#include "tests/wire/raw_socket.h"
#include "wire/quic/transport.h"
#include "wire/tcp/transport.h"
#include "wire/udp/transport.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test::two_hosts;

constexpr std::size_t message_size = 275'000;
constexpr std::size_t messages_per_run = 2000;
constexpr int runs = 5;

/// Copies every message once, as a receiver does, and notes when the last one ended.
class sink final : public wire::buffer_destination_t {
public:
    bool begin_message(std::uint32_t size) override {
        filled_ = 0;
        return size == message_size;
    }

    std::size_t append_data(wire::byte_range bytes) override {
        std::memcpy(&buffer_[filled_], bytes.data(), bytes.size());
        filled_ += bytes.size();
        return bytes.size();
    }

    void end_message(bool complete) override {
        last_arrival = steady::now();
        count += complete;
    }

    std::atomic<std::size_t> count = 0;
    std::atomic<steady::time_point> last_arrival = steady::now();

private:
    test::bytes buffer_ = test::bytes(message_size);
    std::size_t filled_ = 0;
};

/// The peer to beat: one blocking write for each message, and one read straight into place.
class plain_sender final : public wire::send_transport {
public:
    explicit plain_sender(std::uint16_t port)
        : link_(test::raw_socket::connected(SOCK_STREAM, {two_hosts::address_b(), port})) {}

    bool send_message(wire::outgoing_message message, wire::completion) override {
        return ::send(link_.handle(), message.ranges[0].data(), message.ranges[0].size(), 0) > 0;
    }

private:
    test::raw_socket link_;
};

class plain_receiver final : public wire::receive_transport {
public:
    explicit plain_receiver(wire::buffer_destination_t& destination)
        : reader_([this, &destination] {
              const test::raw_socket link = listening_.accept();
              test::bytes message(message_size);
              while (::recv(link.handle(), message.data(), message.size(), MSG_WAITALL) > 0)
                  destination.end_message(true);
          }) {}

    std::uint16_t port() const override { return 6000; }

private:
    test::raw_socket listening_ = test::raw_socket::bound(SOCK_STREAM, {"0.0.0.0", port()});
    std::jthread reader_;
};

struct row {
    const char* name;
    std::function<std::unique_ptr<wire::receive_transport>(wire::buffer_destination_t&)> open_receive;
    std::function<std::unique_ptr<wire::send_transport>(const asio::ip::address&, std::uint16_t port)> open_send;
    std::chrono::microseconds interval{};  // from one message to the next
};

const row udp{"UDP", [](auto& to) { return QEL_multicast::open_receive({}, to); },
              [](auto& address, auto port) {
                  return QEL_multicast::open_send({address, port});
              }};

const row rows[] = {
    {"plain TCP", [](auto& to) { return std::make_unique<plain_receiver>(to); },
     [](auto&, auto port) { return std::make_unique<plain_sender>(port); }},
    {"multi-TCP", [](auto& to) { return QEL_tcp::open_receive({}, to); },
     [](auto& address, auto port) {
         return QEL_tcp::open_send({address, port});
     }},
    udp,
    {"QUIC", [](auto& to) { return QEL_quic::open_receive({}, to); },
     [](auto& address, auto port) {
         return QEL_quic::open_send({address, port});
     }},
};

struct result {
    std::size_t lost = messages_per_run;
    double gigabits = 0;          // per second, of the messages that arrived
    double cpu_microseconds = 0;  // of both ends, for each message sent
};

result measure(const two_hosts& hosts, const row& transport) {
    const test::bytes message = test::patterned_bytes(message_size);
    sink arrived;
    const auto receiver = hosts.b.run([&] { return transport.open_receive(arrived); });
    if (!receiver) return {};
    const auto sender = hosts.a.run(
        [&] { return transport.open_send(asio::ip::make_address(two_hosts::address_b()), receiver->port()); });
    if (!sender) return {};

    const steady::time_point start = arrived.last_arrival = steady::now();
    const std::clock_t cpu_start = std::clock();
    for (std::size_t i = 0; i < messages_per_run; ++i) {
        std::this_thread::sleep_until(start + i * transport.interval);
        sender->send_message({{message}}, {});
    }
    static_cast<void>(test::eventually([&] { return arrived.count == messages_per_run; }, 500ms));

    const std::chrono::duration<double, std::nano> time = arrived.last_arrival.load() - start;
    return {messages_per_run - arrived.count,
            arrived.count == 0 ? 0 : 8.0 * message_size * arrived.count / time.count(),
            1e6 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / messages_per_run};
}

/// In Gbit/s, what the slowest run reached; 0 as soon as one loses a message.
double lossless_rate(const two_hosts& hosts, const row& transport) {
    double slowest = std::numeric_limits<double>::max();
    for (int run = 0; run < runs; ++run) {
        const result measured = measure(hosts, transport);
        if (measured.lost != 0) return 0;
        slowest = std::min(slowest, measured.gigabits);
    }
    return slowest;
}

double highest_lossless_rate(const two_hosts& hosts, row transport) {
    for (const auto interval : {550us, 730us, 1100us, 2000us}) {  // 4, 3, 2 and 1.1 Gbit/s
        transport.interval = interval;
        if (const double rate = lossless_rate(hosts, transport); rate != 0) return rate;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    test::enter_sandbox(argc, argv);
    const two_hosts hosts;
    std::printf("The fastest of %d runs of %zu messages of %zu bytes\n", runs, messages_per_run, message_size);
    std::printf("%-10s %8s %9s %15s %6s %17s\n", "", "Gbit/s", "of plain", "CPU us/message", "lost",
                "lost in all runs");

    std::map<std::string, result> fastest;
    for (const row& transport : rows) {
        result& best = fastest[transport.name];
        std::size_t lost = 0;
        for (int run = 0; run < runs; ++run) {
            const result measured = measure(hosts, transport);
            if (measured.gigabits > best.gigabits) best = measured;
            lost += measured.lost;
        }
        std::printf("%-10s %8.2f %8.0f%% %15.0f %6zu %17zu\n", transport.name, best.gigabits,
                    100 * best.gigabits / fastest["plain TCP"].gigabits, best.cpu_microseconds, best.lost, lost);
    }

    using enum bench::bound;
    bench::print_row("multi-TCP throughput", 100 * fastest["multi-TCP"].gigabits / fastest["plain TCP"].gigabits,
                     at_least, 40, "% of plain TCP");
    bench::print_row("QUIC throughput", fastest["QUIC"].gigabits, at_least, 3, "Gbit/s");
    bench::print_row("UDP throughput", fastest["UDP"].gigabits, at_least, 1, "Gbit/s");
    bench::print_row("UDP, unpaced", static_cast<double>(fastest["UDP"].lost), at_most, 0, "lost");
    bench::print_row("UDP, held to a rate that loses nothing", highest_lossless_rate(hosts, udp), at_least, 1,
                     "Gbit/s");
}
