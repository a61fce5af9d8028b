/*
 * Runs the whole TCP transport over real sockets, on loopback and between separate test hosts. The
 * sender's tests set it against a raw socket that greets it and then checks headers byte by byte;
 * the receiver's tests write packets by hand, including impossible ones. The `multi_tcp` tests
 * join a real sender to a real receiver and follow messages through `expect_carried`. A sender
 * connects, waits for the receiver's marker and then numbers its packets from 0, so a raw peer
 * must keep to that order too. Much of this happens on other threads, hence the repeated checks
 * with `eventually`.
 */
#include "wire/tcp/transport.h"

#include <gtest/gtest.h>

#include <future>

#include "core/byte_order.h"
#include "core/process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"
#include "tests/wire/collector.h"
#include "tests/wire/raw_socket.h"
#include "tests/wire/two_links.h"
#include "wire/tcp/packet_sequencer.h"

namespace QEL_tcp {
namespace {

using namespace std::chrono_literals;
using test::bytes;
using test::from_hex;
using test::raw_socket;
using test::two_hosts;

constexpr std::uint16_t port = 6960;
// A packet of just a header: length 6, number 0, flag 4. A receiver greets with it, and a sender
// writes it when idle.
const bytes marker = from_hex("0600 0000 00 04");

// The name contains the process number, so a test reads what its own process has logged.
std::string own_log() { return test::read_file(lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt"); }

// Gives null if no receiver has sent its marker within `wait`. With 0us it returns without
// waiting, so that the same thread can then play the receiver.
std::unique_ptr<wire::send_transport> sender_to(const std::string& ip,
                                                std::chrono::microseconds wait = test::patience) {
    return open_send({asio::ip::make_address(ip), port, {}, wait});
}

/// A sender on one host, connected to a raw socket on the other.
struct tcp_sender : testing::Test {
    tcp_sender() {
        // Opening waits for the marker, which this thread writes only after it has accepted the
        // connection, so the two must run side by side.
        auto opening = std::async([&] { return hosts.a.run([] { return sender_to(two_hosts::address_b()); }); });
        link = listening.accept();
        // One byte at a time, so that the sender has to put the marker together from several
        // reads.
        for (const std::uint8_t byte : marker) link->write({byte});
        sender = opening.get();
    }

    two_hosts hosts;
    raw_socket listening = hosts.b.run([] { return raw_socket::bound(SOCK_STREAM, {"0.0.0.0", port}); });
    std::optional<raw_socket> link;
    test::completions completions;
    // Declared last and so destroyed first, while the completions that it reports to still exist.
    std::unique_ptr<wire::send_transport> sender;
};

TEST_F(tcp_sender, writes_numbered_packets_and_a_marker_when_it_is_idle) {
    EXPECT_EQ(listening.last_peer().port, 7960);
    // Two full payloads and one byte: packets of 16'384 (0x4000, written 0040), 16'384 and 7
    // bytes. The flags are 1 for the first, 0 between and 2 for the last.
    const bytes message = test::patterned_bytes(2 * 16'378 + 1);
    EXPECT_TRUE(completions.send(*sender, message));
    bytes payloads;
    for (const char* header : {"0040 0000 00 01", "0040 0100 00 00", "0700 0200 00 02"}) {
        ASSERT_EQ(link->read(6), from_hex(header));
        const bytes payload = link->read(lib::load_le<std::uint16_t>(from_hex(header).data()) - 6);
        payloads.insert(payloads.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(payloads, message);
    EXPECT_EQ(link->read(6), marker);

    completions.send(*sender, {0xAB});
    // Number 3 continues from the message before, and a marker doesn't use up a number. A message
    // in one packet has both flags, 1 + 2.
    EXPECT_EQ(link->read(13), from_hex("0700 0300 00 03 ab 0600 0000 00 04"));
}

TEST_F(tcp_sender, takes_one_connection_back_and_goes_on_until_the_last_has_failed) {
    const auto connect_back = [&] {
        // Connects to the port from which the sender came, so the sender must also be listening
        // there.
        return hosts.b.run([&] { return raw_socket::connected(SOCK_STREAM, listening.last_peer()); });
    };
    raw_socket back = connect_back();
    EXPECT_EQ(connect_back().read(1), bytes()) << "a third connection between two addresses is closed";

    link->abort();
    // Until the kernel has dropped the connection that was reset, packets could still go out on it
    // and be lost.
    ASSERT_TRUE(test::eventually([&] { return test::count_lines(hosts.a, "ss -tn", "ESTAB") == 1; }));
    completions.send(*sender, bytes(16'379));
    EXPECT_EQ(back.read(6), from_hex("0040 0000 00 01"));
    back.read(16'378);
    // The 16'379 bytes leave one for a second packet, and both come over the connection that was
    // taken back.
    EXPECT_EQ(back.read(7), from_hex("0700 0100 00 02 00"));

    back.abort();
    // A send may still be accepted before the sender has noticed the reset, so it is tried until
    // one is refused.
    EXPECT_TRUE(test::eventually([&] { return !completions.send(*sender, {1}); }));
    EXPECT_TRUE(test::eventually([&] { return completions.failed > 0; }));
}

TEST_F(tcp_sender, is_destroyed_while_it_paces) {
    // INT32_MAX seconds for each message: pacing alone would hold them back for decades.
    for (int i = 0; i < 4; ++i) completions.send(*sender, bytes(20'000), {INT32_MAX, 1});
    EXPECT_EQ(completions.succeeded, 0U);
    sender.reset();
    // Destruction must cut the pacing short and still complete each message once.
    EXPECT_EQ(completions.succeeded, 4U);
}

TEST_F(tcp_sender, is_destroyed_while_the_receiver_does_not_read) {
    // More than the sockets can buffer while nobody reads, so the sender is stuck in this message
    // with three more behind it.
    completions.send(*sender, bytes(16 << 20));
    for (int i = 0; i < 3; ++i) completions.send(*sender, {1});
    // Shows that writing has begun before the sender is destroyed.
    link->read(1);
    sender.reset();
    EXPECT_EQ(completions.succeeded, 4U);
}

TEST_F(tcp_sender, takes_the_next_port_while_a_connection_from_its_own_has_not_finished_closing) {
    // The receiver reads nothing, so the sender's end, though closed, still holds the pair of ports with the bytes
    // that it could not yet send.
    completions.send(*sender, bytes(16 << 20));
    // The third column of `ss` is the send queue. Over 512 KiB there means that the kernel has
    // data left to send after the sender has closed.
    ASSERT_TRUE(test::eventually(
        [&] { return std::stoi(hosts.a.shell("ss -Htn '( sport = :7960 )' | awk '{ print $3 }'")) > (512 << 10); }));
    sender.reset();
    auto opening = std::async([&] { return hosts.a.run([] { return sender_to(two_hosts::address_b()); }); });
    const raw_socket next = listening.accept();
    // 7960 is still taken by the pair of ports to this receiver, so the sender moves on to 7961.
    EXPECT_EQ(listening.last_peer().port, 7961);
    for (const std::uint8_t byte : marker) next.write({byte});
    const auto second = opening.get();
    ASSERT_TRUE(second);
    EXPECT_TRUE(completions.send(*second, {0xAB}));
    // A new sender counts from 0 again.
    EXPECT_EQ(next.read(7), from_hex("0700 0000 00 03 ab"));
}

TEST(tcp_greeting, must_be_exactly_a_marker) {
    raw_socket listening = raw_socket::bound(SOCK_STREAM, {.port = port});
    // One has a wrong flag, the other a wrong length. Each differs from the marker in a single
    // byte, and the sender closes the connection.
    for (const char* wrong : {"0600 0000 00 05", "0700 0000 00 04"}) {
        const auto sender = sender_to("127.0.0.1", 0us);
        const raw_socket link = listening.accept();
        link.write(from_hex(wrong));
        EXPECT_EQ(link.read(1), bytes()) << wrong;
    }
    // The listening socket completes the connection, but no marker follows, so opening fails after
    // 20 ms.
    EXPECT_FALSE(sender_to("127.0.0.1", 20ms));
}

TEST(tcp_receiver, orders_the_packets_of_its_connections_and_outlasts_hostile_ones) {
    test::collector collected;
    const auto receiver = open_receive({port}, collected);
    EXPECT_FALSE(open_receive({port}, collected)) << "the port is taken";
    const auto greeted = [](std::uint16_t at = port) {
        raw_socket link = raw_socket::connected(SOCK_STREAM, {.port = at});
        EXPECT_EQ(link.read(6), marker);
        return link;
    };

    // Reset at once, perhaps before the receiver has accepted them, which must not stop it from
    // accepting others.
    for (int i = 0; i < 20; ++i) raw_socket::connected(SOCK_STREAM, {.port = port}).abort();
    // The lengths are 5, less than a header, and 0xfe01 or 65'025, one more than the largest
    // packet in the reader's test.
    for (const char* impossible : {"0500 0000 00 03", "01fe 0000 00 03"}) {
        const raw_socket link = greeted();
        link.write(from_hex(impossible));
        EXPECT_EQ(link.read(1), bytes());
    }
    // Announces 9 bytes, brings 7 and closes. Number 0 must not count as used, since the stream
    // below starts with it.
    greeted().write(from_hex("0900 0000 00 03 ff"));

    const raw_socket one = greeted(), other = greeted();
    // Packets 0 and 2 with a marker between them, then number 3 with one of its two bytes. Number
    // 1 comes on the other connection, so 33 has to wait for 22.
    one.write(from_hex("0700 0000 00 01 11  0600 0000 00 04  0700 0200 00 02 33  0800 0300 00 03 44"));
    other.write(from_hex("0700 0100 00 00 22"));
    EXPECT_EQ(collected.wait_for(1), std::vector<bytes>{from_hex("112233")});
    // The missing byte completes packet 3, which ends the second message without a packet that
    // began it in the first read.
    one.write({0x55});
    EXPECT_EQ(collected.wait_for(2).back(), from_hex("4455"));

    // Each would be held, and connect back to its stranger. The connections that it closes leave its port waiting, so
    // it has a port of its own.
    const auto flooded = open_receive({}, collected);
    const std::size_t descriptors = test::descriptor_count();
    std::vector<raw_socket> strangers;
    for (int i = 0; i < 400; ++i) {
        strangers.push_back(greeted(flooded->port()));
        // Number 0x8000 is far from the start of a stream, so it is held.
        strangers.back().write(from_hex("0700 0080 00 03 ff"));
    }
    EXPECT_TRUE(test::eventually([&] {
        // The test's own ends account for `strangers.size()`; what is left for the receiver may
        // not exceed its most connections.
        return test::descriptor_count() <= descriptors + strangers.size() + packet_sequencer::max_connections;
    }));
}

TEST(tcp_receiver, refuses_the_newest_connection_of_a_full_address_but_not_of_another_or_its_own_machine) {
    // The test body needs a process that was started with logging on. The process that starts it
    // returns here.
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    const two_hosts hosts(2);
    test::collector collected;
    const auto receiver = hosts.b.run([&] { return open_receive({port}, collected); });
    // From host-a, each of host-b's addresses is reached from another address.
    const auto connect = [&](const test::host& from, int link = 0) {
        return from.run([=] { return raw_socket::connected(SOCK_STREAM, {two_hosts::address_b(link), port}); });
    };
    std::vector<raw_socket> kept;
    for (std::size_t i = 0; i < max_connections_per_address; ++i) {
        kept.push_back(connect(hosts.a));
        ASSERT_EQ(kept.back().read(6), marker) << i;
    }
    // The connection is made and then closed without a marker, so the read comes back empty.
    EXPECT_EQ(connect(hosts.a).read(1), bytes()) << "the newest of a full address";
    EXPECT_EQ(connect(hosts.a, 1).read(6), marker) << "another address";
    std::vector<raw_socket> own;
    // Goes two past the limit, from the receiver's own machine, where the limit doesn't apply.
    for (std::size_t i = 0; i < max_connections_per_address + 2; ++i) {
        own.push_back(connect(hosts.b));
        ASSERT_EQ(own.back().read(6), marker) << i;
    }

    kept.pop_back();
    // The receiver notices the freed place a little later, so attempts are repeated until one is
    // greeted.
    EXPECT_TRUE(test::eventually([&] { return connect(hosts.a).read(6) == marker; }));
    const std::string line = "[tcp] [warning] TCP receiver refused 1 connections beyond the 32 of 10.77.0.1\n";
    EXPECT_TRUE(test::eventually([&] { return own_log().find(line) != std::string::npos; })) << own_log();
}

TEST(tcp_receiver, takes_its_port_again_while_its_last_connections_wait_out_their_end) {
    test::collector collected;
    auto receiver = open_receive({port}, collected);
    ASSERT_TRUE(receiver);
    EXPECT_FALSE(open_receive({port}, collected)) << "a port on which one listens";
    std::optional<raw_socket> link = raw_socket::connected(SOCK_STREAM, {.port = port});
    ASSERT_EQ(link->read(6), marker);
    // The receiver closes first, so the TIME-WAIT state falls to its side and its port. The link
    // has to close as well before that state is reached.
    receiver.reset();
    EXPECT_EQ(link->read(1), bytes());
    link.reset();
    ASSERT_TRUE(test::eventually([] { return test::shell("ss -Htn state time-wait '( sport = :6960 )'") != ""; }));

    receiver = open_receive({port}, collected);
    ASSERT_TRUE(receiver);
    // Checked because another free port would also give a working receiver.
    EXPECT_EQ(receiver->port(), port);
    EXPECT_EQ(raw_socket::connected(SOCK_STREAM, {.port = port}).read(6), marker);
}

TEST(tcp_receiver, starts_over_for_another_sender_only_once_the_first_has_gone) {
    test::collector collected;
    const auto receiver = open_receive({port}, collected);
    const auto greeted = [] {
        raw_socket link = raw_socket::connected(SOCK_STREAM, {.port = port});
        EXPECT_EQ(link.read(6), marker);
        return link;
    };
    std::optional<raw_socket> first = greeted();
    const raw_socket second = greeted();  // from another port, as another sender

    first->write(from_hex("0700 0000 00 03 11"));
    ASSERT_EQ(collected.wait_for(1), std::vector<bytes>{from_hex("11")});
    // Number 0 begins a message that is held as long as the first sender is there.
    second.write(from_hex("0700 0000 00 01 22"));
    // Number 1 is a whole message, and number 2 begins one that never ends. Its 55 must not find
    // its way into the second sender's message.
    first->write(from_hex("0700 0100 00 03 33  0700 0200 00 01 55"));
    EXPECT_EQ(collected.wait_for(2).back(), from_hex("33")) << "a sender that is there keeps its stream";
    first.reset();
    second.write(from_hex("0700 0100 00 02 44"));
    EXPECT_EQ(collected.wait_for(3).back(), from_hex("2244")) << "without the first one's unfinished message";
}

TEST(tcp_receiver, comes_back_by_itself_once_a_stranger_has_stopped) {
    test::collector collected;
    test::completions completions;
    const auto receiver = open_receive({port}, collected);
    const auto sender = sender_to("127.0.0.1");
    ASSERT_TRUE(sender);
    const auto delivers = [&] {
        const std::size_t before = collected.count();
        // 20'000 bytes take two packets, so after `sent` delivered messages the next number is 2 *
        // `sent`.
        completions.send(*sender, bytes(20'000, 1));
        return test::eventually([&] { return collected.count() > before; }, 200ms);
    };
    ASSERT_TRUE(test::eventually(delivers));

    // Numbered after the sender's last packets, these leave its next ones behind.
    const std::size_t sent = collected.count();
    std::optional<raw_socket> stranger = raw_socket::connected(SOCK_STREAM, {.port = port});
    EXPECT_EQ(stranger->read(6), marker);
    bytes packets;
    for (std::size_t i = 0; i < 39; ++i) {
        const auto sequence = static_cast<std::uint16_t>(2 * sent + i);
        // The length 0x2e is 46: the header and 40 zero bytes, added by the `resize` below. The
        // number is written over bytes 2 and 3.
        bytes one = from_hex("2e00 0000 00 03");
        lib::store_le<std::uint16_t>(&one[2], sequence);
        one.resize(46);
        packets.insert(packets.end(), one.begin(), one.end());
    }
    stranger->write(packets);
    stranger.reset();
    // Sends go on until the numbers that the stranger used are behind, or the receiver has given
    // them up.
    EXPECT_TRUE(test::eventually(delivers));
}

/// Sends one at a time, since a receiver that falls behind drops messages.
void expect_carried(wire::send_transport& sender, test::completions& completions, test::collector& collected,
                    std::size_t size) {
    const std::size_t count = collected.count() + 1;
    // The count goes into the pattern, so an earlier message delivered again doesn't match.
    const bytes message = test::patterned_bytes(size, static_cast<std::uint32_t>(count));
    EXPECT_TRUE(completions.send(sender, message, {1, 100}));
    const std::vector<bytes> received = collected.wait_for(count);
    // Compared inside EXPECT_TRUE, so that a failure prints the size and not megabytes of content.
    EXPECT_TRUE(received.size() == count && received.back() == message) << size;
}

TEST(multi_tcp, uses_all_six_connections_between_two_adapters_and_two) {
    const test::two_links hosts;
    test::collector collected;
    test::completions completions;
    const auto receiver = hosts.b.run([&] { return open_receive({port}, collected); });
    const auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
    ASSERT_TRUE(sender);
    for (const std::size_t size : {1, 16'378, 65'536, 3'000'000}) expect_carried(*sender, completions, collected, size);
    EXPECT_TRUE(test::eventually([&] {
        expect_carried(*sender, completions, collected, 100'000);
        // Counts connections that have received at least five digits of bytes, 10'000 or more, so
        // each of the six must have carried real data and not just a greeting. Messages are sent
        // until that is so.
        return test::count_lines(hosts.b, "ss -tin", "bytes_received:[0-9]\\{5,\\}") == 6;
    }));
}

TEST(multi_tcp, carries_pictures_of_20_mib_one_after_another_within_its_senders_share) {
    const test::two_links hosts;
    test::collector collected;
    test::completions completions;
    const auto share = std::make_shared<memory::budget_share>(memory::address_share_bytes, memory::own_room);
    const auto receiver = hosts.b.run([&] { return open_receive({.port = port, .share = share}, collected); });
    auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
    ASSERT_TRUE(sender);
    constexpr std::size_t picture_bytes = 20 << 20;
    for (int picture = 0; picture < 3; ++picture) expect_carried(*sender, completions, collected, picture_bytes);
    // Room for the chunks of two pictures, each counted as 64 KiB. The share would exceed this if
    // chunks piled up from picture to picture.
    const std::size_t kept_chunks = 2 * (picture_bytes / joined_message::chunk_size + 1) * (64 << 10);
    EXPECT_LE(share->held(), (packet_sequencer::max_connections + 1) * max_received_packet_size + kept_chunks)
        << "only the connections' buffers stay, and the chunks kept for the next pictures";
    sender.reset();
    // The receiver is still open here, so it is the end of the stream that frees the memory.
    EXPECT_TRUE(test::eventually([&] { return share->held() == 0; })) << "all of it once the stream has ended";
}

TEST(multi_tcp, reaches_a_receiver_only_on_its_allowed_adapter) {
    const test::two_links hosts;
    test::collector collected;
    test::completions completions;
    const auto receiver = hosts.b.run([&] {
        return open_receive({port, network::parse_subnet_list(two_hosts::address_b(1))}, collected);
    });
    const raw_socket refused = hosts.a.run([] {
        return raw_socket::connected(SOCK_STREAM, {two_hosts::address_b(), port});
    });
    // The connection comes about but ends without a marker, as it was made to an address that
    // isn't on the list.
    EXPECT_EQ(refused.read(6), bytes());

    // Given the address that refuses, the sender must still find its way to the allowed one.
    const auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
    ASSERT_TRUE(sender);
    expect_carried(*sender, completions, collected, 100'000);
}

TEST(multi_tcp, serves_the_next_sender_to_reach_its_port) {
    test::collector collected;
    test::completions completions;
    const auto receiver = open_receive({port}, collected);
    // A sender counts its packets from 0, and the first leaves the receiver expecting more.
    for (int senders = 0; senders < 2; ++senders) {
        const auto sender = sender_to("127.0.0.1");
        ASSERT_TRUE(sender);
        expect_carried(*sender, completions, collected, 100'000);
    }
}

TEST(multi_tcp, tells_of_its_end_once_the_sender_has_gone) {
    test::collector collected;
    test::completions completions;
    const auto receiver = open_receive({port}, collected);
    auto sender = sender_to("127.0.0.1");
    ASSERT_TRUE(sender);
    expect_carried(*sender, completions, collected, 100'000);
    EXPECT_EQ(collected.transport_ends(), 0U);
    sender.reset();
    // The end is told some time after the connections have closed, since another sender could
    // still take over.
    EXPECT_TRUE(test::eventually([&] { return collected.transport_ends() == 1; }));

    sender = sender_to("127.0.0.1");
    ASSERT_TRUE(sender);
    expect_carried(*sender, completions, collected, 100'000);
    // The new stream must not report the earlier end again.
    EXPECT_EQ(collected.transport_ends(), 1U) << "once";
}

TEST(multi_tcp, a_sender_and_receiver_started_again_connect_again_between_the_same_ports) {
    const two_hosts hosts;
    const auto listens_on_first_port = [&] { return hosts.a.shell("ss -Htln '( sport = :7960 )'") != ""; };
    for (int life = 0; life < 2; ++life) {
        test::collector collected;
        test::completions completions;
        const auto receiver = hosts.b.run([&] { return open_receive({port}, collected); });
        ASSERT_TRUE(receiver) << life;
        auto sender = hosts.a.run([] { return sender_to(two_hosts::address_b()); });
        ASSERT_TRUE(sender) << life;
        // The second life must get 7960 again as well, and not move on to another port.
        EXPECT_TRUE(listens_on_first_port()) << life;
        expect_carried(*sender, completions, collected, 100'000);
        // Closing first, the sender leaves its side of the connection between the two ports in TIME-WAIT, which its
        // next life connects over again.
        sender.reset();
        EXPECT_TRUE(test::eventually(
            [&] { return hosts.a.shell("ss -Htn state time-wait '( sport = :7960 and dport = :6960 )'") != ""; }));
    }
}

TEST(multi_tcp, crosses_the_sequence_wrap) {
    test::collector collected;
    test::completions completions;
    // 65'530 packets of 15 single-byte ranges use the numbers 0 to 65'529. The 200'000 bytes that
    // follow take 13 packets, which run from 65'530 to 65'535 and on from 0 to 6.
    const bytes message = test::patterned_bytes(15 * 65'530);
    const auto receiver = open_receive({port}, collected);
    const auto sender = sender_to("127.0.0.1");
    ASSERT_TRUE(sender);

    // Fifteen ranges fill a packet, however small they are.
    wire::byte_ranges single_bytes;
    // The ranges point into `message`, which therefore has to outlive the send.
    for (const std::uint8_t& byte : message) single_bytes.emplace_back(&byte, 1);
    sender->send_message({std::move(single_bytes)}, {});
    EXPECT_TRUE(collected.wait_for(1) == std::vector<bytes>{message});
    expect_carried(*sender, completions, collected, 200'000);
}

TEST(multi_tcp, either_end_is_destroyed_under_load) {
    const std::size_t descriptors = test::descriptor_count();
    const bytes message(100'000);
    for (std::size_t round = 0; round < 10; ++round) {
        test::collector collected;
        test::completions completions;
        auto receiver = open_receive({}, collected);
        auto sender = open_send({asio::ip::address_v4::loopback(), receiver->port(), {}, test::patience});
        for (std::size_t i = 0; i < 20; ++i) {
            completions.send(*sender, message);
            // Rounds 0 to 4 destroy the receiver after message 5, 8, 11, 14 or 17. From round 5 on
            // the number is 20 or more and never reached, so the sender goes first.
            if (i == 5 + 3 * round) receiver.reset();
        }
        sender.reset();
        // However a round ends, each message is completed exactly once, as sent or as failed.
        EXPECT_EQ(completions.succeeded + completions.failed, 20U);
        EXPECT_EQ(collected.incomplete(), 0U);
    }
    // Ten rounds later the count is the same, so neither end has left a socket open.
    EXPECT_EQ(test::descriptor_count(), descriptors);
}

}  // namespace
}  // namespace QEL_tcp
