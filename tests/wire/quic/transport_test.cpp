/*
 * Runs senders and receivers of the transport against each other in one process, across child
 * processes and between two simulated hosts, and checks what arrives and how each side learns of
 * an end. A collector gathers what a receiver hands on and completions counts how sends finish;
 * both fill while the test runs, which is why the tests wait through eventually or wait_for. Where
 * an identifier or a message has to stay unfinished, bare connections and streams take the place
 * of send_type. Several tests name port 5960 outright, so they need it free when they start.
 */
#include "wire/quic/transport.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "core/process.h"
#include "tests/support/hosts.h"
#include "tests/wire/collector.h"
#include "wire/quic/io/udp_socket.h"
#include "wire/quic/layer/listener.h"
#include "wire/quic/message_reader.h"
#include "wire/quic/receive.h"
#include "wire/quic/send.h"

namespace {

using namespace QEL_quic;
using test::bytes;
using test::eventually;
using test::from_hex;
using testing::ElementsAre;

// The length is a multiple of 100 because the scattered send cuts it into 1000 ranges of 100
// bytes; with a remainder the last range would run past the end.
const bytes message = test::patterned_bytes(100'000);

send_settings towards(std::uint16_t port, std::uint32_t number, const std::string& host = "127.0.0.1") {
    return {asio::ip::make_address(host), port, make_identifier(number)};
}

wov_quic::address_type loopback(std::uint16_t port) {
    wov_quic::address_type address(in_addr{htonl(INADDR_LOOPBACK)});
    address.set_port(port);
    return address;
}

/// Prints its port, and exits at the end of its input with its transport still open.
const test::role receiver("quic_receiver", [](const test::role::arguments&) {
    // Neither static is destroyed, so returning from the role ends the process without closing the
    // transport.
    static const lib::never_destroyed<test::collector> sink;
    static const lib::never_destroyed<receive_type> transport(make_identifier(1), *sink);
    std::cout << transport->port() << std::endl;
    std::cin.get();
    return 0;
});

/// Starts streams at the port that its argument names, each with a byte of an identifier only, and reports once the
/// receiver has them all; then waits at the end of its input.
const test::role unnamed_streams("quic_unnamed_streams", [](const test::role::arguments& given) {
    constexpr int count = 30;
    wov_quic::context common({"QEL_SDK_v5"});
    wov_quic::connection_type connection(common, {.remote = loopback(std::stoi(given.at(0))), .encrypt = false});
    std::atomic<bool> connected = false;
    if (!connection.open({.on_connected = [&] { connected = true; }}) || !eventually([&] { return connected.load(); }))
        return 1;
    std::vector<wov_quic::stream_type> streams;
    std::atomic<int> taken = 0;
    // An identifier has 16 bytes, so this single one leaves the receiver unable to tell whom a
    // stream is for. The sends share the byte.
    const bytes first = from_hex("99");
    const wire::byte_range piece(first.data(), first.size());
    for (int i = 0; i < count; ++i) {
        wov_quic::stream_type& stream = streams.emplace_back(connection);
        if (!stream.open({}) || !stream.send({&piece, 1}, [&](bool ok) { taken += ok; })) return 1;
    }
    // A parent that reads "ready" may stop this process at once: the bytes of all 30 streams have
    // been sent by then.
    if (!eventually([&] { return taken == count; })) return 1;
    std::cout << "ready" << std::endl;
    std::cin.get();
    return 0;
});

TEST(quic_identifier, mixes_the_number_into_the_base) {
    // The number enters the first four bytes by exclusive or, lowest byte first. Identifier 0
    // starts with 9d ea 61 3d, so 0x01020304 gives 9d^04 = 99, ea^03 = e9, 61^02 = 63 and 3d^01 =
    // 3c.
    EXPECT_THAT(make_identifier(0x01020304), testing::ElementsAreArray(from_hex("99e9633c9ff1b91d80b777b8f0acfca5")));
}

TEST(quic_message_reader, finds_the_messages_however_the_stream_is_cut) {
    // A message is a four-byte length, lowest byte first, and then its bytes. These 20 bytes hold
    // messages of 3, 0, 1 and 0 bytes. Pieces of 1 to 20 bytes cut inside lengths and contents,
    // and also bring several messages in one read.
    const bytes stream = from_hex("03000000 aabbcc 00000000 01000000 dd 00000000");
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        test::collector sink;
        message_reader reader(sink);
        for (std::size_t at = 0; at < stream.size(); at += piece)
            reader.read(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
        reader.end();
        EXPECT_THAT(sink.messages(), ElementsAre(from_hex("aabbcc"), bytes(), from_hex("dd"), bytes())) << piece;
        EXPECT_EQ(sink.incomplete(), 0U);
    }
}

TEST(quic_message_reader, skips_a_message_beyond_the_limit) {
    test::collector sink;
    message_reader reader(sink);
    // The length reads 0x10000001, which is 256 MiB and one byte. That one byte comes here and the
    // loop brings the rest, so the skipped message ends exactly where the next length begins. A
    // reader that lost count would not find dd.
    reader.read(from_hex("01000010 00"));
    const bytes megabyte(1 << 20);
    for (int i = 0; i < 256; ++i) reader.read(megabyte);
    reader.read(from_hex("01000000 dd"));
    EXPECT_THAT(sink.messages(), ElementsAre(from_hex("dd")));
}

TEST(quic_transport, shares_one_port_in_a_process_and_none_between_processes) {
    test::collector video, audio;
    const auto video_in = open_receive({make_identifier(1)}, video),
               audio_in = open_receive({make_identifier(2)}, audio);
    EXPECT_EQ(video_in->port(), 5960);
    EXPECT_EQ(audio_in->port(), 5960);

    // This process holds 5960, the child takes 5961, a plain socket occupies 5962 and a directory
    // stands in the way of 5963, so the next child gets 5964. With a temporary directory that does
    // not exist, the child gets no port and prints 0.
    test::child_process second(receiver.command());
    EXPECT_EQ(second.read_line(), "5961");
    const auto foreign_program = wov_quic::details::udp_socket::listen(loopback(5962));
    ASSERT_EQ(::mkdir((lib::temp_dir() + "WOV_QEL_QUIC_SERVER_V5_5963").c_str(), 0), 0);
    EXPECT_EQ(test::child_process(receiver.command()).read_line(), "5964");
    EXPECT_EQ(test::child_process(receiver.command(), {{"TMPDIR", "/run/missing"}}).read_line(), "0");

    test::completions sent;
    const auto video_out = open_send(towards(5960, 1)), audio_out = open_send(towards(5960, 2, "::1"));
    const auto elsewhere = open_send(towards(5961, 1));
    ASSERT_TRUE(video_out && audio_out && elsewhere);
    wire::byte_ranges scattered;
    for (std::size_t at = 0; at < message.size(); at += 100) scattered.emplace_back(&message[at], 100);
    // No completion is passed, so only the other two sends count towards the two successes awaited
    // below.
    video_out->send_message({scattered}, nullptr);
    sent.send(*audio_out, from_hex("0102"));
    sent.send(*elsewhere, message);
    EXPECT_THAT(video.wait_for(1), ElementsAre(message));
    EXPECT_THAT(audio.wait_for(1), ElementsAre(from_hex("0102")));
    EXPECT_TRUE(eventually([&] { return sent.succeeded == 2; }));
    EXPECT_EQ(second.wait(), 0) << "exits with a stream open";
}

TEST(quic_transport, serves_each_identifier_once) {
    test::collector first, second;
    auto served = std::make_unique<receive_type>(make_identifier(1), first);
    EXPECT_FALSE(open_receive({make_identifier(1)}, second));

    test::completions sent;
    send_type rightful(towards(5960, 1));
    sent.send(rightful, message);
    EXPECT_THAT(first.wait_for(1), ElementsAre(message));

    // Identifier 1 already has its sender and nobody serves 2. Both strays must fail, and the
    // first stream must go on without receiving their byte.
    for (const std::uint32_t used_or_unknown : {1, 2}) {
        send_type stray(towards(5960, used_or_unknown));
        sent.send(stray, from_hex("ff"));
        EXPECT_TRUE(eventually([&] { return stray.has_failed(); }));
    }
    EXPECT_FALSE(rightful.has_failed());
    EXPECT_EQ(first.count(), 1U);

    // Built while the identifier is still served. The old stream is not handed over: its sender
    // breaks down when the first receiver goes, and only a newly dialled one reaches the
    // successor.
    const receive_type successor(make_identifier(1), second);
    served.reset();
    EXPECT_TRUE(eventually([&] { return rightful.has_failed(); }));
    auto next = open_send(towards(5960, 1));
    sent.send(*next, message);
    EXPECT_THAT(second.wait_for(1), ElementsAre(message));
    next.reset();
    EXPECT_TRUE(eventually([&] { return successor.has_failed(); }));
}

TEST(quic_transport, ends_a_message_as_incomplete_when_its_stream_is_cut) {
    for (const bool loses_connection : {false, true}) {
        test::collector sink;
        const receive_type in(make_identifier(0), sink);
        wov_quic::context common({"QEL_SDK_v5"});
        wov_quic::connection_type connection(common, {.remote = loopback(in.port()), .encrypt = false});
        // The connection counts as step 1 and the 27 bytes in pieces of 3 add 9 more, so the wait
        // below is for 10. A cut before that could lose bytes that the checks expect.
        std::atomic<std::size_t> steps = 0;
        ASSERT_TRUE(connection.open({.on_connected = [&] { ++steps; }}) && eventually([&] { return steps == 1; }));
        wov_quic::stream_type stream(connection);
        ASSERT_TRUE(stream.open({}));

        // Identifier 0, a whole message of two bytes, then one that announces three bytes and
        // brings one. The total must stay a multiple of 3, or the last piece would read past the
        // end. The sixth piece joins the last byte of the identifier to the first two of a length.
        const bytes data = from_hex("9dea613d9ff1b91d80b777b8f0acfca5 02000000 aabb 03000000 cc");
        for (std::size_t at = 0; at < data.size(); at += 3) {
            const wire::byte_range piece(&data[at], 3);
            stream.send({&piece, 1}, [&](bool ok) { steps += ok; });
        }
        ASSERT_TRUE(eventually([&] { return steps == 1 + data.size() / 3; }));
        loses_connection ? connection.shutdown() : stream.shutdown();
        EXPECT_TRUE(eventually([&] { return sink.incomplete() == 1; }));
        EXPECT_TRUE(in.has_failed());
        EXPECT_EQ(sink.transport_ends(), 1U);
        EXPECT_THAT(sink.messages(), ElementsAre(from_hex("aabb")));
    }
}

TEST(quic_transport, tells_each_side_of_an_end_that_comes_between_messages_but_not_of_its_own_destruction) {
    test::collector sink;
    auto in = std::make_unique<receive_type>(make_identifier(2), sink);
    test::completions sent;
    std::atomic<int> breakdowns = 0;
    auto out = open_send(towards(in->port(), 2));
    ASSERT_TRUE(out);
    out->watch([&] { ++breakdowns; });
    sent.send(*out, message);
    ASSERT_EQ(sink.wait_for(1).size(), 1U);
    // The send has to be complete before the receiver goes, or the breakdown could fail it and the
    // last check would not hold.
    ASSERT_TRUE(eventually([&] { return sent.succeeded == 1; }));

    // The receiving side closes its endpoint when it no longer wants the stream.
    in.reset();
    EXPECT_EQ(sink.transport_ends(), 0U);
    EXPECT_TRUE(eventually([&] { return breakdowns == 1; }));
    // The breakdown is already past, so watch calls this callback before it returns and the sum is
    // 1 + 10 without a wait.
    out->watch([&] { breakdowns += 10; });
    EXPECT_EQ(breakdowns, 11) << "one that comes late hears of it at once";
    EXPECT_EQ(sent.failed, 0U);
}

TEST(quic_transport, fails_without_credit_and_is_destroyed_in_bounded_time) {
    test::child_process peer(receiver.command());
    ASSERT_EQ(peer.read_line(), "5960");
    test::completions sent;
    auto out = open_send(towards(5960, 1));
    ASSERT_TRUE(out);
    peer.signal(SIGSTOP);
    siginfo_t stopped;
    // A signal may take effect after the call that sends it. Only a peer known to have stopped is
    // sure not to answer the messages below.
    ASSERT_EQ(::waitid(P_PID, peer.id(), &stopped, WSTOPPED), 0);

    // Twenty unanswered messages use up the credit. The two sends after them are refused and count
    // as failed, while the twenty accepted ones complete as successes when the sender is
    // destroyed.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(sent.send(*out, message));
    EXPECT_EQ(sent.succeeded + sent.failed, 0U);
    EXPECT_FALSE(sent.send(*out, message));
    EXPECT_FALSE(sent.send(*out, message));
    out.reset();
    EXPECT_EQ(sent.failed, 2U);
    EXPECT_EQ(sent.succeeded, 20U) << "what destruction leaves unsent is no breakdown";
}

TEST(quic_transport, is_destroyed_at_once_while_a_silent_peer_holds_streams_that_it_never_named) {
    test::collector sink;
    auto in = std::make_unique<receive_type>(make_identifier(3), sink);
    test::child_process peer(unnamed_streams.command({std::to_string(in->port())}));
    ASSERT_EQ(peer.read_line(), "ready");
    peer.signal(SIGSTOP);
    siginfo_t stopped;
    ASSERT_EQ(::waitid(P_PID, peer.id(), &stopped, WSTOPPED), 0);

    // The last transport of the process takes the registry, and with it the peer's streams, which it never answers.
    std::atomic<bool> destroyed = false;
    // Runs on its own thread so that the deadline can be checked while the destruction is still
    // going on.
    std::jthread closing([&] {
        in.reset();
        destroyed = true;
    });
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }, std::chrono::seconds(10)))
        << "each of the peer's streams held it";
    closing.join();
    EXPECT_EQ(sink.transport_ends(), 0U);
}

TEST(quic_transport, notices_that_its_peer_was_killed_and_replaced) {
    test::child_process peer(receiver.command());
    ASSERT_EQ(peer.read_line(), "5960");
    test::completions sent;
    const auto out = open_send(towards(5960, 1));
    sent.send(*out, message);
    ASSERT_TRUE(eventually([&] { return sent.succeeded == 1; }));
    peer.signal(SIGKILL);
    // Waits for the killed process to be gone, so that the receiver opened next can take over port
    // 5960.
    peer.wait();

    test::collector sink;
    const auto in = open_receive({make_identifier(1)}, sink);
    // The new receiver knows nothing of the old connection, so this message must be reported as
    // failed and not vanish. The sink then holds only what the newly dialled sender brings.
    sent.send(*out, message);
    EXPECT_TRUE(eventually([&] { return sent.failed == 1; }));
    const auto again = open_send(towards(5960, 1));
    ASSERT_TRUE(again);
    sent.send(*again, message);
    EXPECT_THAT(sink.wait_for(1), ElementsAre(message));
}

TEST(quic_transport, delivers_whole_and_in_order_despite_loss) {
    const test::two_hosts hosts;
    constexpr std::size_t frames = 40;
    for (const std::string percent : {"1", "5"}) {
        // Both hosts drop on input, so that data is lost on one side and the answers on the other.
        // The flush removes the rule of the round before, which would otherwise add its losses.
        for (const test::host* side : {&hosts.a, &hosts.b}) {
            // One datagram per packet, so that each is lost by itself.
            side->shell(
                "ip link set eth0 gso_max_segs 1; nft flush ruleset; nft 'add table inet lossy; "
                "add chain inet lossy in { type filter hook input priority 0; }; "
                "add rule inet lossy in meta l4proto udp numgen random mod 100 < " +
                percent + " counter drop'");
        }
        test::collector sink;
        test::completions sent;
        const auto in = hosts.b.run([&] { return open_receive({make_identifier(1)}, sink); });
        const auto out = hosts.a.run([&] { return open_send(towards(in->port(), 1, hosts.address_b())); });
        ASSERT_TRUE(out);

        std::vector<bytes> expected;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Waits until fewer than credit_count messages are unfinished, since a send without
            // credit is refused. No more than i sends can have succeeded, so the subtraction does
            // not wrap.
            ASSERT_TRUE(eventually([&] { return i - sent.succeeded < send_type::credit_count; }));
            ASSERT_TRUE(sent.send(*out, expected.emplace_back(test::patterned_bytes(275'000, i))));
        }
        // The comparison sits inside EXPECT_TRUE, so a failure prints the percentage and not 40
        // messages of 275,000 bytes.
        EXPECT_TRUE(sink.wait_for(frames) == expected) << percent;
        // Requires that the rule dropped at least one packet; without this the test would pass on
        // a network that loses nothing.
        EXPECT_THAT(hosts.b.shell("nft list ruleset"), testing::ContainsRegex("packets [1-9]"));
    }
}

TEST(quic_transport, dials_from_an_adapter_in_its_subnets) {
    const test::two_hosts hosts(2);
    wov_quic::context common({"QEL_SDK_v5"});
    wov_quic::listener_type listener(common, {});
    std::mutex mutex;
    std::vector<std::string> callers;
    ASSERT_TRUE(hosts.b.run([&] {
        return listener.start([&](wov_quic::connection_type& accepted) {
            const std::scoped_lock lock(mutex);
            callers.push_back(accepted.properties().remote.host_string());
        });
    }));
    // Returns only after the attempt has failed, which keeps the callers in the order of the
    // dials.
    const auto dial = [&](const test::host& from, const char* subnets) {
        send_settings settings = towards(listener.options().address.port(), 1, hosts.address_b(0));
        settings.subnets = network::parse_subnet_list(subnets);
        from.run([&] {
            const send_type refused(settings);
            EXPECT_TRUE(eventually([&] { return refused.has_failed(); }));
        });
    };
    dial(hosts.a, "10.77.1.0/24");
    dial(hosts.a, "192.168.0.0/16");
    dial(hosts.b, "10.77.1.0/24");
    listener.stop();
    EXPECT_THAT(callers, ElementsAre("10.77.1.1", "10.77.0.1", "127.0.0.1"));
}

TEST(quic_transport, either_end_may_be_destroyed_under_load) {
    const auto churn = [](std::uint32_t first_number) {
        // Twelve numbers in a row combine waiting for 0, 1 or 2 messages with both ways to end,
        // twice each. For an even number the receiver is gone before the second eight sends; for
        // an odd one it may go during them or during the sender's destruction.
        for (std::uint32_t number = first_number; number < first_number + 12; ++number) {
            test::collector sink;
            test::completions sent;
            auto in = open_receive({make_identifier(number)}, sink);
            auto out = open_send(towards(in->port(), number));
            ASSERT_TRUE(out);
            for (int i = 0; i < 8; ++i) sent.send(*out, message);
            sink.wait_for(number % 3);
            std::thread other_end([&] { in.reset(); });
            if (number % 2 == 0) other_end.join();
            for (int i = 0; i < 8; ++i) sent.send(*out, message);
            out.reset();
            if (other_end.joinable()) other_end.join();
            // Each of the 8 + 8 sends has completed once by now, whether it was delivered, refused
            // or broken off.
            EXPECT_EQ(sent.succeeded + sent.failed, 16U);
            EXPECT_THAT(sink.messages(), testing::Each(message));
        }
    };
    std::vector<std::jthread> threads;
    // The ranges 100 to 111, 200 to 211 and 300 to 311 must not overlap, because a process serves
    // an identifier once. The threads are joined when the vector is destroyed.
    for (const std::uint32_t first_number : {100, 200, 300}) threads.emplace_back(churn, first_number);
}

}  // namespace
