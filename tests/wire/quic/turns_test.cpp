/*
 * Feeds a real UDP socket from senders on loopback addresses of their own and checks how
 * address_turns queues the datagrams, shares out turns between addresses and drops when full. A
 * datagram carries its sender's address and a running number, which handed_on reads back, so
 * route, order and loss can be checked from the contents. The second argument of serve limits what
 * is handed on while more is waiting, and its result tells whether to call again.
 */
#include "wire/quic/io/address_turns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "core/descriptor.h"

namespace {

using wov_quic::address_type;
using wov_quic::path;
using wov_quic::details::address_turns;
using wov_quic::details::udp_socket;

constexpr std::size_t datagram_bytes = 1200;

/// Sends numbered datagrams to the socket from an address of the loopback network of its own.
class sender {
public:
    sender(const char* host, std::uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        // Linux binds any 127.x.x.x address without setting it up, which gives each sender a
        // different address on one machine. Port 0 lets the system choose.
        sockaddr_in own{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
        ::inet_pton(AF_INET, host, &own.sin_addr);
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&own), sizeof own), 0);
        to_ = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        name_ = host;
    }

    void send(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string datagram = next();
            ASSERT_EQ(::sendto(socket_.get(), datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to_), sizeof to_),
                      static_cast<ssize_t>(datagram.size()));
        }
    }

    /// In one message that the system cuts into datagrams, and that arrives as one run.
    void send_joined(int count) {
        std::string run;
        for (int i = 0; i < count; ++i) run += next();
        iovec vector{run.data(), run.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
        msghdr message{&to_, sizeof to_, &vector, 1, control, sizeof control, 0};
        cmsghdr* const segment = CMSG_FIRSTHDR(&message);
        *segment = {.cmsg_len = CMSG_LEN(sizeof(std::uint16_t)), .cmsg_level = SOL_UDP, .cmsg_type = UDP_SEGMENT};
        // The kernel expects a 16-bit segment size here and cuts the run at every 1200 bytes. The
        // run must fit into one UDP message: 40 datagrams make 48,000 bytes, below the 65,507 that
        // IPv4 allows.
        const std::uint16_t size = datagram_bytes;
        std::memcpy(CMSG_DATA(segment), &size, sizeof size);
        ASSERT_EQ(::sendmsg(socket_.get(), &message, 0), static_cast<ssize_t>(run.size()));
    }

private:
    std::string next() {
        std::string datagram = name_ + ' ' + std::to_string(next_++);
        datagram.resize(datagram_bytes, '.');
        return datagram;
    }

    lib::descriptor socket_;
    sockaddr_in to_{};
    std::string name_;
    int next_ = 0;
};

/// What was handed on, in order: the sender's address and its number.
struct handed_on {
    std::vector<std::pair<std::string, int>> datagrams;

    udp_socket::datagram_handler handler() {
        // The function refers to this object, which must therefore outlive it and stay in place.
        return [this](std::span<std::uint8_t> datagram, const path& route) {
            const std::string text(datagram.begin(), datagram.end());
            EXPECT_EQ(text.size(), datagram_bytes);
            EXPECT_EQ(text.substr(0, text.find(' ')), route.remote.host_string()) << "with the route of its sender";
            datagrams.emplace_back(route.remote.host_string(), std::stoi(text.substr(text.find(' ') + 1)));
        };
    }

    /// Each sender's numbers come in order.
    bool keeps_each_order() const {
        std::map<std::string, int> last;
        for (const auto& [host, number] : datagrams) {
            // For a host seen before, exchange stores the new number and yields the previous one.
            // Gaps pass, because datagrams may be dropped: 3, 7, 9 is in order, while 3, 3 and 7,
            // 5 are not.
            const auto [seen, is_first] = last.try_emplace(host, number);
            if (!is_first && number <= std::exchange(seen->second, number)) return false;
        }
        return true;
    }
};

struct listening {
    udp_socket socket = udp_socket::listen(address_type(in_addr{htonl(INADDR_LOOPBACK)}));
    address_turns turns;
    handed_on seen;
};

TEST(address_turns, hands_on_a_round_that_empties_the_queue_in_the_order_of_arrival) {
    listening at;
    sender a("127.0.0.2", at.socket.local().port()), b("127.0.0.3", at.socket.local().port());
    a.send(3);
    b.send(2);
    a.send(1);
    // All six are handed on although the limit is 1, and the result is false because nothing is
    // left waiting. By turns, b's first datagram would come second; here it stays fourth.
    EXPECT_FALSE(at.turns.serve(at.socket, 1, at.seen.handler()));
    const std::vector<std::pair<std::string, int>> arrival{{"127.0.0.2", 0}, {"127.0.0.2", 1}, {"127.0.0.2", 2},
                                                           {"127.0.0.3", 0}, {"127.0.0.3", 1}, {"127.0.0.2", 3}};
    EXPECT_EQ(at.seen.datagrams, arrival);
    EXPECT_EQ(at.turns.queued_small() + at.turns.queued_big(), 0U);
}

TEST(address_turns, gives_another_address_its_turn_behind_a_flood) {
    listening at;
    sender flood("127.0.0.2", at.socket.local().port()), other("127.0.0.3", at.socket.local().port());
    // The other address stands behind 400 datagrams, and the flood goes on after it with a joined
    // run of 40 and 60 single ones: 502 in total.
    flood.send(400);
    other.send(2);
    flood.send_joined(40);
    flood.send(60);
    // Four turns alternate between the two addresses, so both datagrams of the other one are out
    // after only two of the flood.
    ASSERT_TRUE(at.turns.serve(at.socket, 4, at.seen.handler()));
    const std::vector<std::pair<std::string, int>> turns{
        {"127.0.0.2", 0}, {"127.0.0.3", 0}, {"127.0.0.2", 1}, {"127.0.0.3", 1}};
    EXPECT_EQ(at.seen.datagrams, turns);
    EXPECT_EQ(at.turns.queued_big(), 1U) << "the run that the system joined keeps its slot";

    while (at.turns.serve(at.socket, 64, at.seen.handler())) continue;
    EXPECT_EQ(at.seen.datagrams.size(), 502U);
    EXPECT_TRUE(at.seen.keeps_each_order());
    EXPECT_EQ(at.turns.dropped(), 0U);
    EXPECT_EQ(at.turns.queued_small() + at.turns.queued_big(), 0U);
}

TEST(address_turns, lets_the_oldest_of_the_address_with_the_most_give_way_when_full) {
    listening at;
    sender flood("127.0.0.2", at.socket.local().port()), other("127.0.0.3", at.socket.local().port());
    // These 20 are the oldest of all when the turns fill up. Dropping by age alone would lose them
    // first, while the flood holds far more.
    other.send(20);
    int sent = 0;
    // In steps that the system's queue holds: only the turns drop.
    for (int step = 0; step < 4; ++step, sent += 2000) {
        flood.send(2000);
        // Moves datagrams out of the system's queue between the steps. If that queue overflowed,
        // the loss would be missing from dropped() and the sum below would not come out.
        for (int i = 0; i < 10; ++i) at.turns.serve(at.socket, 0, at.seen.handler());
        EXPECT_LE(at.turns.queued_small(), address_turns::most_small_slots);
    }
    other.send(5);
    while (at.turns.serve(at.socket, 64, at.seen.handler())) continue;

    const auto of_other =
        std::ranges::count(at.seen.datagrams, std::string("127.0.0.3"), &std::pair<std::string, int>::first);
    EXPECT_EQ(of_other, 25) << "the other address loses none";
    EXPECT_GT(at.turns.dropped(), 0U);
    // The other address lost nothing, so the drops are all the flood's: what was handed on of it
    // and what was dropped must add up to the 8000 sent.
    EXPECT_EQ(at.seen.datagrams.size() - static_cast<std::size_t>(of_other) + at.turns.dropped(),
              static_cast<std::size_t>(sent));
    EXPECT_TRUE(at.seen.keeps_each_order());
    // The flood has the longer queue, so it has the last turn, and its final number 7999 shows
    // that the drops took older datagrams.
    EXPECT_EQ(at.seen.datagrams.back().first, "127.0.0.2");
    EXPECT_EQ(at.seen.datagrams.back().second, sent - 1) << "the newest are kept";
}

}  // namespace
