/*
 * Runs the sending and receiving transports over real sockets, with raw sockets as the other end
 * where exact bytes matter. A sender probes its destination, and the replies open paths, sockets
 * of their own that then carry the parts. Sockets and transports are created inside a host's run
 * but used from the test afterwards. The collector and the completions are declared before the
 * transports that use them, and so outlive them. Failure to open a transport shows as a null
 * pointer.
 */
#include "wire/udp/transport.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/wire/collector.h"
#include "tests/wire/raw_socket.h"
#include "tests/wire/two_links.h"
#include "tests/wire/udp/reference.h"

// No test has more datagrams under way than a socket buffer of the default size holds.
namespace QEL_multicast {
namespace {

using test::bytes;
using test::from_hex;
using test::raw_socket;
using test::two_hosts;
using test::udp_stream_id;

constexpr std::uint16_t port = 6960;
// Laid out like a datagram header, sequence, flags and stream id, but with flag 4, which is
// neither the first (1) nor the last (2) mark of a message.
const bytes probe = from_hex("0080 04 11223344");
const bytes scrambled_reply = from_hex("8201 c8 b9d768cc");

std::unique_ptr<wire::send_transport> sender_to(const std::string& ip, std::uint8_t ttl = 0) {
    return open_send({asio::ip::make_address(ip), port, udp_stream_id, {}, ttl});
}

std::unique_ptr<wire::receive_transport> receiver_for(test::collector& collected, const char* group = "0.0.0.0") {
    return open_receive({asio::ip::make_address(group), port, udp_stream_id}, collected);
}

// Without further options ss lists only connected UDP sockets, so this counts opened paths and not
// the socket that sends the probes.
int path_count(const test::host& sending) { return test::count_lines(sending, "ss -un", ":6960"); }

TEST(udp_sender, probes_and_sends_its_parts_before_and_after_the_reply) {
    const two_hosts hosts;
    test::completions completions;
    raw_socket peer = hosts.b.run([] { return raw_socket::bound(SOCK_DGRAM, {"0.0.0.0", port}); });
    const auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
    // Both probes are read here, before any message is sent, so that the next reads see only
    // parts.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(peer.read_datagram(), probe);

    const bytes message = test::patterned_bytes(21'601);
    const auto expect_sent_from_part = [&](std::size_t part) {
        completions.send(*sender, message);
        for (const bytes& expected : test::reference_datagrams(message, part))
            ASSERT_EQ(peer.read_datagram(), expected);
    };
    // 21'601 bytes take two parts, so the second message below has to start at part 2.
    expect_sent_from_part(0);
    const raw_socket::address prober = peer.last_peer();
    EXPECT_EQ(prober.port, 7960);

    // Replies from other ports would open paths that lead nowhere.
    const raw_socket stranger = hosts.b.run([&] { return raw_socket::connected(SOCK_DGRAM, prober); });
    // In turn: another stream id, another flag, a byte too few and a byte too many. They are sent
    // before the genuine replies, so a path opened by one of them would show in the count.
    for (const char* wrong : {"0080 04 11223345", "0080 05 11223344", "0080 04 112233", "0080 04 11223344 00"})
        stranger.write(from_hex(wrong));
    // The reply is accepted both as the plain probe and in its scrambled form, and two replies
    // from the same address still make one path.
    for (const bytes& reply : {probe, scrambled_reply}) peer.write_to(prober, reply);
    ASSERT_TRUE(test::eventually([&] { return path_count(hosts.a) == 1; }));
    expect_sent_from_part(2);
    EXPECT_NE(peer.last_peer().port, prober.port);
}

TEST(udp_sender, skips_probes_and_parity_on_its_own_machine_and_sends_what_waits_when_destroyed) {
    const two_hosts hosts;
    test::completions completions;
    raw_socket peer = hosts.a.run([] { return raw_socket::bound(SOCK_DGRAM, {"127.0.0.1", port}); });
    auto sender = hosts.a.run([] { return sender_to(two_hosts::address_a()); });
    for (int i = 0; i < 5; ++i) completions.send(*sender, {1, 2});
    // The destructor must send what is still waiting, so all five completions are counted right
    // after it.
    sender.reset();
    EXPECT_EQ(completions.succeeded, 5U);
    for (std::size_t part = 0; part < 5; ++part)
        for (std::size_t position = 0; position < 15; ++position)
            ASSERT_EQ(peer.read_datagram(), test::reference_datagrams({1, 2}, part)[position]);
}

TEST(udp_receiver, answers_probes_and_ignores_what_is_not_its_stream) {
    test::collector collected;
    const auto receiver = receiver_for(collected);
    EXPECT_FALSE(receiver_for(collected)) << "the port is taken";
    EXPECT_FALSE(receiver_for(collected, "ff02::1"));

    // A connected UDP socket takes datagrams only from its peer's address, so the reply has to
    // leave from the port that was probed.
    raw_socket peer = raw_socket::connected(SOCK_DGRAM, {.port = port});
    peer.write(probe);
    EXPECT_EQ(peer.read_datagram(), scrambled_reply);

    // Each of these would take the place of the message's first datagram.
    bytes oversized = from_hex("0000 01 11223344");
    // One byte more than the largest valid datagram, the parity of a full part: 7 + 7 + 1440 + 4 =
    // 1458.
    oversized.resize(1459);
    peer.write(oversized);
    // In turn: an empty datagram, a header that is too short, another stream id, and two with
    // flags beyond the first and last marks.
    for (const char* hostile : {"", "0000 01 112233", "0000 01 11223345 ee", "0000 05 11223344 ee", "0000 ff 11223344"})
        peer.write(from_hex(hostile));
    const bytes message = test::patterned_bytes(1000);
    for (const bytes& datagram : test::reference_datagrams(message)) peer.write(datagram);
    EXPECT_EQ(collected.wait_for(1), std::vector<bytes>{message});
}

TEST(udp_receiver, takes_a_restarted_sender_after_a_silence) {
    test::collector collected;
    const auto receiver = receiver_for(collected);
    const raw_socket peer = raw_socket::connected(SOCK_DGRAM, {.port = port});
    for (const bytes& datagram : test::reference_datagrams({1})) peer.write(datagram);
    ASSERT_EQ(collected.wait_for(1).size(), 1U);

    // The same numbers are late until the receiver has seen 500 ms without a datagram.
    EXPECT_TRUE(test::eventually([&] {
        for (const bytes& datagram : test::reference_datagrams({2})) peer.write(datagram);
        // The wait must be longer than the 500 ms of silence. With a shorter one, each repetition
        // would end the silence before the receiver could notice it, and the message would stay
        // late for good.
        return test::eventually([&] { return collected.count() > 1; }, std::chrono::milliseconds(700));
    }));
}

TEST(udp_unicast, spreads_a_message_over_the_four_paths_between_two_adapters_and_two) {
    const test::two_links hosts;
    test::collector collected;
    test::completions completions;
    const auto receiver = hosts.b.run([&] { return receiver_for(collected); });
    const auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
    // Sending only after all four paths are open lets the message be spread over every one of
    // them.
    ASSERT_TRUE(test::eventually([&] { return path_count(hosts.a) == 4; }));

    const bytes message = test::patterned_bytes(4 * 21'600);
    completions.send(*sender, message);
    EXPECT_TRUE(collected.wait_for(1) == std::vector<bytes>{message});
    for (const std::string link : {"eth0", "eth1"})
        EXPECT_GT(std::stoi(hosts.b.shell("sed -n 's/.*" + link + "://p' /proc/net/dev")), 2 * 21'600) << link;
}

TEST(udp_multicast, gives_two_receivers_the_same_stream) {
    const two_hosts hosts;
    test::collector first, second;
    test::completions completions;
    const auto one = hosts.b.run([&] { return receiver_for(first, "239.255.1.2"); });
    // Unlike the plain port, which a second receiver is refused, a group can be joined by two
    // receivers on the same host.
    const auto other = hosts.b.run([&] { return receiver_for(second, "239.255.1.2"); });
    const auto sender = hosts.a.run([] { return sender_to("239.255.1.2", 5); });
    EXPECT_FALSE(sender_to("239.255.1.2")) << "without a route";

    std::vector<bytes> sent;
    for (const std::size_t size : {1, 21'600, 80'000}) {
        completions.send(*sender, sent.emplace_back(test::patterned_bytes(size)));
        for (const test::collector* collected : {&first, &second})
            ASSERT_TRUE(collected->wait_for(sent.size()) == sent) << size;
    }
}

TEST(udp_unicast, either_end_is_destroyed_while_several_threads_send) {
    const std::size_t descriptors = test::descriptor_count();
    const bytes message(30'000);
    for (int round = 0; round < 10; ++round) {
        test::collector collected;
        test::completions completions;
        auto receiver = receiver_for(collected);
        auto sender = sender_to("127.0.0.1");
        std::vector<std::jthread> threads;
        while (threads.size() < 3)
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i) completions.send(*sender, message);
            });
        // Even rounds take the receiver away while the threads are sending. UDP waits for no
        // acknowledgement, so all 30 messages must still complete.
        if (round % 2 == 0) receiver.reset();
        // Clearing joins the threads, which use the sender by reference, so this has to come
        // before the sender is destroyed.
        threads.clear();
        sender.reset();
        EXPECT_EQ(completions.succeeded, 30U);
        EXPECT_EQ(collected.incomplete(), 0U);
    }
    // Compared only after ten rounds, so that a descriptor left open in any of them shows up.
    EXPECT_EQ(test::descriptor_count(), descriptors);
}

}  // namespace
}  // namespace QEL_multicast
