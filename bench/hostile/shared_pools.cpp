#include "bench/hostile/shared_pools.h"

#include <thread>

#include "bench/hostile/peers.h"
#include "tests/support/wait.h"
#include "wire/stream_message.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// The attacker's address, on the receiving host beside that of the good receiver, which is the other address.
constexpr const char* attacker_address = "10.77.0.5";

/// How soon a peer at another address must be served while the attackers are there.
constexpr std::chrono::seconds serving_time{2};

constexpr std::string_view greeting = R"(<qel_version text="3" video="6" audio="4" sdk="6.1.1"/>)";

/// Connections from the attacker's address to a port of the sending host, opened one after the other, each of which
/// writes `first` as soon as it is open, as a receiver introduces itself.
std::vector<connection> connect_from_attacker(arena& field, int count, std::uint16_t port, const bytes& first = {}) {
    field.hosts.b.shell(std::string("ip address add ") + attacker_address + "/24 dev eth0");
    std::vector<connection> opened;
    field.hosts.b.run([&] {
        for (int i = 0; i < count; ++i)
            if (auto one = connection::open(test::two_hosts::address_a(), port, attacker_address)) {
                if (!first.empty()) one->write(first, 1s);
                opened.push_back(std::move(*one));
            }
    });
    field.remark("opened " + std::to_string(opened.size()) + " connections");
    return opened;
}

/// Reads what the victim writes, so that it never waits for the attackers. The connections must outlive it.
class reader {
public:
    explicit reader(const std::vector<connection>& opened)
        : thread_([&opened](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  for (const connection& each : opened) each.drain();
                  std::this_thread::sleep_for(20ms);
              }
          }) {}

private:
    std::jthread thread_;
};

/// Checks that something at the good receiver's address, which `served` makes and waits for, comes in time.
template <class Served>
void expect_served_in_time(arena& field, const std::string& what, Served served) {
    const steady::time_point started = steady::now();
    const bool came = served();
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - started);
    field.remark(what + (came ? " after " + std::to_string(taken.count()) + " ms" : " never"));
    field.expect(came, what + " did not come");
    // A busy machine may be slow of its own accord; the short form only tells.
    field.expect(taken <= serving_time || field.size.is_short, what + " came late");
}

/// While the attackers read what comes, a receiver at the other address must get a picture; then they stay a while and
/// leave.
void serve_newcomer_until_they_leave(arena& field, std::vector<connection>& opened, std::chrono::seconds stay) {
    {
        const reader reading(opened);
        std::this_thread::sleep_for(1s);
        expect_served_in_time(field, "a new receiver's picture",
                              [&] { return field.receiving->serves_newcomer(field.url_of_good_sender()); });
        field.remark("the sender counted " + std::to_string(field.sending->sender_connections()) + " receivers");
        std::this_thread::sleep_for(field.size.is_short ? 1s : stay);
    }
    opened.clear();
    field.attackers_left();
}

bytes text_header(std::size_t payload_size) {
    wire::message_header header(wire::message_type::metadata, wire::current_version(wire::message_type::metadata), 8);
    header.set_payload_size(static_cast<std::uint32_t>(payload_size));
    header.set_scrambled(true);
    const auto written = header.bytes();
    bytes all(written.begin(), written.end());
    all.resize(all.size() + 8);  // the timecode
    return all;
}

}  // namespace

void hold_halves_of_texts(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_from_attacker(field, 40, field.port, text_message(greeting));
    // Announced at 16 MiB, 8, 4, 2 and 1 in turn, each with half of its body.
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const std::size_t announced = std::size_t{16 << 20} >> (i % 5);
        bytes half = text_header(announced);
        half.resize(half.size() + announced / 2, 'x');
        opened[i].write(half, 2s);
    }
    serve_newcomer_until_they_leave(field, opened, 5s);
}

void crowd_control_connections(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_from_attacker(field, 300, field.port, text_message(greeting));
    serve_newcomer_until_they_leave(field, opened, 10s);
}

void crowd_list_clients(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_from_attacker(field, 300, 5960);
    {
        const reader reading(opened);
        std::this_thread::sleep_for(1s);
        field.receiving->hold_finder(test::two_hosts::address_a());
        expect_served_in_time(field, "the sending host's sources", [&] {
            return test::eventually([&] { return field.receiving->found_sources() > 0; }, 10s);
        });
        std::this_thread::sleep_for(field.size.is_short ? 1s : 10s);
    }
    field.receiving->clear();
    opened.clear();
    field.attackers_left();
}

}  // namespace hostile
