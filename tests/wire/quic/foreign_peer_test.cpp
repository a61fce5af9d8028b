#include <gmock/gmock.h>

#include <cstdlib>

#include "core/clock.h"
#include "tests/wire/collector.h"
#include "tests/wire/quic/peer_process.h"
#include "wire/quic/transport.h"

// The QUIC transport against foreign_peer.py, a peer on a QUIC stack of its own that does what the library's own
// peers never do: it rotates its connection ids, moves to another port, and vanishes.
namespace {

using namespace QEL_quic;
using namespace std::chrono_literals;
using test::bytes;
using test::hex;

constexpr std::size_t message_count = 40;

/// What the peer writes and expects as message i.
bytes message(std::size_t i) {
    bytes made(1000 + 7919 * i % 30000);
    for (std::size_t j = 0; j < made.size(); ++j) made[j] = static_cast<std::uint8_t>((i + j) % 251);
    return made;
}

std::vector<bytes> messages(std::size_t count) {
    std::vector<bytes> made;
    for (std::size_t i = 0; i < count; ++i) made.push_back(message(i));
    return made;
}

/// The peer of foreign_peer.py.
class foreign_peer : public test::peer_process {
public:
    explicit foreign_peer(std::vector<std::string> arguments)
        : peer_process([&] {
              arguments.insert(arguments.begin(), {"python3", QEL_FOREIGN_PEER});
              return arguments;
          }()) {}
};

/// Sends the first `count` messages one at a time, so that a slow peer never leaves the transport without credit.
/// False when one was not completed.
bool send_one_by_one(wire::send_transport& out, test::completions& sent, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        sent.send(out, message(i));
        if (!test::eventually([&] { return sent.succeeded + sent.failed > i; })) return false;
    }
    return true;
}

bool has_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

#define SKIP_WITHOUT_PYTHON() \
    if (!has_python()) GTEST_SKIP() << "python3 runs the foreign QUIC peer, and this machine has none"

TEST(quic_foreign_peer, a_receiver_keeps_the_stream_while_its_sender_rotates_ids_and_moves) {
    SKIP_WITHOUT_PYTHON();
    test::collector sink;
    const auto in = open_receive({make_identifier(7)}, sink);
    ASSERT_TRUE(in);
    foreign_peer peer(
        {"send", std::to_string(in->port()), hex(make_identifier(7)), std::to_string(message_count), "rotate", "move"});

    EXPECT_EQ(peer.said("connected"), "True");
    EXPECT_EQ(peer.said("encryption_off"), "True");
    EXPECT_EQ(peer.said("retired"), "0 1 2") << "the handshake id and the next two";
    EXPECT_EQ(peer.said("addressed_newest"), "True");
    EXPECT_THAT(peer.said("moved"), testing::Optional(testing::Not(testing::EndsWith("answered 0"))));
    EXPECT_EQ(peer.said("sent"), std::to_string(message_count) + " unacknowledged 0");
    EXPECT_EQ(peer.said("closed"), "None");
    EXPECT_TRUE(sink.wait_for(message_count) == messages(message_count)) << sink.count() << '\n' << peer.transcript();
    EXPECT_EQ(sink.incomplete(), 0U);
}

TEST(quic_foreign_peer, a_sender_keeps_the_stream_while_its_receiver_rotates_ids_and_it_moves) {
    SKIP_WITHOUT_PYTHON();
    foreign_peer peer({"receive", hex(make_identifier(8)), std::to_string(message_count), "rotate", "move"});
    auto out = peer.dial(8);
    ASSERT_TRUE(out) << peer.transcript();
    test::completions sent;
    ASSERT_TRUE(send_one_by_one(*out, sent, message_count));
    const std::size_t succeeded = sent.succeeded;
    out.reset();
    EXPECT_EQ(peer.said("connected"), "True");
    EXPECT_EQ(peer.said("retired"), "0 1 2");
    EXPECT_EQ(peer.said("addressed_newest"), "True");
    EXPECT_EQ(peer.said("moved"), "True") << "the library answered at its new port";
    EXPECT_EQ(peer.said("received"), std::to_string(message_count) + " intact True");
    EXPECT_EQ(peer.said("closed"), "stream_first True") << "the last sender ends its stream before the connection";
    EXPECT_EQ(succeeded, message_count) << peer.transcript();
}

TEST(quic_foreign_peer, a_sender_stopped_by_its_receiver_fails_what_it_left_unsent) {
    SKIP_WITHOUT_PYTHON();
    foreign_peer peer({"receive", hex(make_identifier(12)), "8", "stop"});
    auto out = peer.dial(12);
    ASSERT_TRUE(out);
    test::completions sent;
    ASSERT_TRUE(send_one_by_one(*out, sent, 4));
    ASSERT_EQ(peer.said("stopped"), "reset True") << peer.transcript();

    // The receiver acknowledges nothing more, so these wait for it until the transport goes.
    ASSERT_TRUE(test::eventually([&] { return !sent.send(*out, message(4)); }));
    out.reset();
    EXPECT_EQ(sent.succeeded, 4U);
    EXPECT_GE(sent.failed, 1U);
}

TEST(quic_foreign_peer, a_receiver_learns_that_its_sender_has_vanished_at_the_keep_alive) {
    SKIP_WITHOUT_PYTHON();
    test::collector sink;
    const auto in = open_receive({make_identifier(9)}, sink);
    ASSERT_TRUE(in);
    foreign_peer peer({"send", std::to_string(in->port()), hex(make_identifier(9)), "8", "vanish"});
    ASSERT_TRUE(peer.said("vanished")) << peer.transcript();
    const auto vanished = lib::now_ns();

    // Nothing is owed the receiver until it sends its keep-alive after 20 s; that is not acknowledged within 16 s.
    ASSERT_TRUE(test::eventually([&] { return sink.incomplete() == 1; }, 60s));
    EXPECT_LT(lib::now_ns() - vanished, 20s + 16s + 3s);
    EXPECT_EQ(sink.count(), 2U);
}

TEST(quic_foreign_peer, a_sender_learns_that_its_receiver_has_vanished_within_16_s) {
    SKIP_WITHOUT_PYTHON();
    foreign_peer peer({"receive", hex(make_identifier(10)), "8", "vanish"});
    const auto out = peer.dial(10);
    ASSERT_TRUE(out);
    test::completions sent;
    ASSERT_TRUE(send_one_by_one(*out, sent, 4));
    ASSERT_EQ(sent.succeeded, 4U);
    ASSERT_TRUE(peer.said("vanished")) << peer.transcript();

    const auto unanswered = lib::now_ns();
    sent.send(*out, message(4));
    ASSERT_TRUE(test::eventually([&] { return sent.failed == 1; }, 60s));
    EXPECT_LT(lib::now_ns() - unanswered, 16s + 3s);
    EXPECT_FALSE(sent.send(*out, message(5))) << "it has broken down";
}

TEST(quic_foreign_peer, learns_from_a_server_which_version_it_speaks) {
    SKIP_WITHOUT_PYTHON();
    test::collector sink;
    const auto in = open_receive({make_identifier(11)}, sink);
    ASSERT_TRUE(in);
    foreign_peer peer({"versions", std::to_string(in->port())});
    EXPECT_EQ(peer.said("versions"), "1 negotiation True");
}

}  // namespace
