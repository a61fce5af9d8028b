#include <gmock/gmock.h>

#include <map>
#include <sstream>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/wait.h"
#include "tests/wire/quic/peer_process.h"
#include "wire/quic/transport.h"

// The QUIC transport against quinn_peer, a peer on quinn-proto, a production QUIC stack that does its own loss
// recovery, acknowledgements, flow control, connection ids and path validation. Each case is run in both roles.
namespace {

using namespace QEL_quic;
using namespace std::chrono_literals;
using test::bytes;
using test::hex;

/// A second of 1080p at 60 frames a second, ten times, as the peer makes them.
constexpr std::size_t frame_count = 600;
constexpr auto frame_time = std::chrono::nanoseconds(1s) / 60;

/// Checks the frames as they come, in order, without keeping them.
class frame_checker final : public wire::buffer_destination_t {
public:
    bool begin_message(std::uint32_t size) override {
        expected_ = test::peer_frame(intact_ + broken_);
        at_ = 0;
        matches_ = size == expected_.size();
        return true;
    }

    std::size_t append_data(wire::byte_range offered) override {
        matches_ = matches_ && at_ + offered.size() <= expected_.size() &&
                   std::equal(offered.begin(), offered.end(), expected_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ += offered.size();
        return offered.size();
    }

    void end_message(bool complete) override {
        ++(complete && matches_ && at_ == expected_.size() ? intact_ : broken_);
        if (!complete) ++incomplete_;
    }

    std::size_t intact() const { return intact_; }
    std::size_t broken() const { return broken_; }
    std::size_t incomplete() const { return incomplete_; }

private:
    std::span<const std::uint8_t> expected_;
    std::size_t at_ = 0;
    bool matches_ = false;
    std::atomic<std::size_t> intact_ = 0, broken_ = 0, incomplete_ = 0;
};

/// The peer of quinn_peer.
class quinn_peer : public test::peer_process {
public:
    explicit quinn_peer(std::vector<std::string> arguments)
        : peer_process([&] {
              arguments.insert(arguments.begin(), QEL_QUINN_PEER);
              return arguments;
          }()) {}
};

#define SKIP_WITHOUT_QUINN()                                                                                        \
    if (std::string_view(QEL_QUINN_PEER).empty())                                                                   \
    GTEST_SKIP() << "the quinn peer is built by Debian's cargo from librust-quinn-proto-dev (scripts/install-deps " \
                    "test), natively; this build has none"

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& options) {
    first.insert(first.end(), options.begin(), options.end());
    return first;
}

struct peer_case {
    const char* name;
    std::vector<std::string> options;
    std::size_t frames = frame_count;
};

// What a stream survives in both roles. quinn's defaults otherwise: a 10 s idle timeout, a max_ack_delay of 25 ms.
const peer_case cases[] = {
    {"clean", {}},
    {"reordering", {"hold=5"}},
    {"a_port_change", {"moves=1"}},
    {"five_port_changes", {"moves=5"}},
    {"connection_id_rotation", {"rotate"}},
    {"untagged", {"untagged"}},
    {"key_updates", {"update"}},
    {"key_updates_untagged", {"update", "untagged"}},
    {"a_pause_past_the_idle_timeout", {"pause=15"}},
};

// A sender completes a frame when it is acknowledged, and gives up when 20 wait and the next finds no room within 16
// ms. Against a peer that promises acknowledgements within the standard 25 ms, that rule ends the stream from some 3 %
// of loss in both directions (docs/performance.md), and from less on a slow build or a busy machine, since each loss
// costs a probe timeout: whether a sender keeps up is a matter of speed, which a test can't assert. A library receiver,
// which acknowledges at once, keeps it.
// Heavy loss takes quinn many round trips a frame: 120 frames are enough to see the stream kept, and stay within the
// peer's time on a sanitizer build.
const peer_case heavy_loss[] = {
    {"one_percent_loss", {"loss=1"}},
    {"five_percent_loss", {"loss=5"}, 120},
    {"ten_percent_loss", {"loss=10"}, 120},
};

void keeps_the_stream_as_receiver(const peer_case& chosen) {
    frame_checker sink;
    const auto in = open_receive({make_identifier(21)}, sink);
    ASSERT_TRUE(in);
    quinn_peer peer(with({"send", std::to_string(in->port()), hex(make_identifier(21)), std::to_string(chosen.frames),
                          "frames", "limit=90"},
                         chosen.options));
    EXPECT_EQ(peer.said("connected"), "") << peer.transcript();
    EXPECT_EQ(peer.said("sent"), std::to_string(chosen.frames) + " finished true") << peer.transcript();
    EXPECT_EQ(peer.said("closed"), "None") << peer.transcript();
    EXPECT_TRUE(test::eventually([&] { return sink.intact() == chosen.frames; }));
    EXPECT_EQ(sink.broken(), 0U);
}

class quinn_both_roles : public testing::TestWithParam<peer_case> {};
class quinn_sending : public testing::TestWithParam<peer_case> {};

TEST_P(quinn_both_roles, a_library_receiver_keeps_the_stream) {
    SKIP_WITHOUT_QUINN();
    keeps_the_stream_as_receiver(GetParam());
}

TEST_P(quinn_sending, a_library_receiver_keeps_the_stream) {
    SKIP_WITHOUT_QUINN();
    keeps_the_stream_as_receiver(GetParam());
}

TEST_P(quinn_both_roles, a_library_sender_keeps_the_stream) {
    SKIP_WITHOUT_QUINN();
    quinn_peer peer(with({"receive", hex(make_identifier(22)), std::to_string(frame_count), "frames", "limit=90"},
                         GetParam().options));
    const auto port = peer.said("port");
    ASSERT_TRUE(port);
    auto out = open_send(
        {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(*port)), make_identifier(22)});
    ASSERT_TRUE(out);

    std::atomic<std::size_t> succeeded = 0, failed = 0;
    const bool pauses = std::ranges::count(GetParam().options, "pause=15") != 0;
    auto due = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < frame_count && failed == 0; ++i) {
        if (pauses && i == frame_count / 2) due += 15s;  // a still picture sends nothing
        std::this_thread::sleep_until(due);
        due += frame_time;
        test::send_peer_frame(*out, i, [&](bool ok) { ++(ok ? succeeded : failed); });
    }
    ASSERT_TRUE(test::eventually([&] { return succeeded + failed == frame_count || failed > 0; }));
    out.reset();
    EXPECT_EQ(succeeded, frame_count) << peer.transcript();
    EXPECT_EQ(peer.said("received"), std::to_string(frame_count) + " intact true") << peer.transcript();
}

const auto case_name = [](const testing::TestParamInfo<peer_case>& named) { return named.param.name; };
INSTANTIATE_TEST_SUITE_P(quic_quinn_peer, quinn_both_roles, testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(quic_quinn_peer, quinn_sending, testing::ValuesIn(heavy_loss), case_name);

/// The figures of the peer's "stats" line, by name.
std::map<std::string, std::uint64_t> figures(const std::string& line) {
    std::map<std::string, std::uint64_t> found;
    std::istringstream words(line);
    std::string name;
    std::uint64_t value = 0;
    while (words >> name >> value) found[name] = value;
    return found;
}

TEST(quic_quinn_peer, a_library_receiver_sends_no_pings_of_its_own) {
    SKIP_WITHOUT_QUINN();
    frame_checker sink;
    const auto in = open_receive({make_identifier(26)}, sink);
    ASSERT_TRUE(in);
    quinn_peer peer({"send", std::to_string(in->port()), hex(make_identifier(26)), std::to_string(frame_count),
                     "frames", "limit=90"});
    const auto stats = peer.said("stats");
    ASSERT_TRUE(stats) << peer.transcript();
    EXPECT_TRUE(test::eventually([&] { return sink.intact() == frame_count; }));

    // A receiver sends nothing but acknowledgements while frames flow. ngtcp2 puts a PING in every fourth packet that
    // would only acknowledge, so that the peer acknowledges its acknowledgements, and finds the path's datagram size
    // by a few probes. Anything beyond, such as a keep-alive or a probe timeout while frames arrive, is this side's.
    constexpr std::uint64_t path_probes = 4;
    const auto seen = figures(*stats);
    EXPECT_GT(seen.at("acks_received"), frame_count);
    EXPECT_LE(seen.at("pings_received"), seen.at("acks_received") / 4 + path_probes) << *stats;
}

/// quinn's idle timeout by default, and so the connection's.
constexpr auto peer_idle_timeout = 10s;

TEST(quic_quinn_peer, a_library_sender_goes_on_when_its_receiver_ends_only_its_own_half) {
    SKIP_WITHOUT_QUINN();
    constexpr std::size_t count = 120;
    for (const std::string how : {"finish-unused", "reset-unused"}) {
        SCOPED_TRACE(how);
        quinn_peer peer({"receive", hex(make_identifier(23)), std::to_string(count), "frames", how});
        const auto port = peer.said("port");
        ASSERT_TRUE(port);
        auto out = open_send(
            {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(*port)), make_identifier(23)});
        ASSERT_TRUE(out);
        std::atomic<std::size_t> succeeded = 0;
        auto due = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            std::this_thread::sleep_until(due += frame_time);
            test::send_peer_frame(*out, i, [&](bool ok) { succeeded += ok; });
        }
        EXPECT_TRUE(test::eventually([&] { return succeeded == count; })) << succeeded << '\n' << peer.transcript();
        out.reset();
        EXPECT_EQ(peer.said("received"), std::to_string(count) + " intact true") << peer.transcript();
    }
}

TEST(quic_quinn_peer, a_library_receiver_ends_the_stream_of_a_vanished_sender_within_the_idle_timeout) {
    SKIP_WITHOUT_QUINN();
    frame_checker sink;
    const auto in = open_receive({make_identifier(24)}, sink);
    ASSERT_TRUE(in);
    quinn_peer peer({"send", std::to_string(in->port()), hex(make_identifier(24)), "60", "frames", "vanish"});
    ASSERT_TRUE(peer.said("vanished")) << peer.transcript();
    const auto vanished = std::chrono::steady_clock::now();

    // It vanished in the middle of a frame, once it had handed half of them to quinn; that frame ends incomplete.
    ASSERT_TRUE(test::eventually([&] { return sink.incomplete() == 1; }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - vanished, peer_idle_timeout + 1s);
    EXPECT_EQ(sink.broken(), 1U) << "only the frame that it left unfinished";
    EXPECT_LE(sink.intact(), 30U);
}

TEST(quic_quinn_peer, a_library_sender_fails_towards_a_vanished_receiver_within_the_idle_timeout) {
    SKIP_WITHOUT_QUINN();
    quinn_peer peer({"receive", hex(make_identifier(25)), "60", "frames", "vanish"});
    auto out = peer.dial(25);
    ASSERT_TRUE(out) << peer.transcript();
    std::atomic<std::size_t> failed = 0;
    std::jthread sender([&](const std::stop_token& stop) {
        auto due = std::chrono::steady_clock::now();
        for (std::size_t i = 0; failed == 0 && !stop.stop_requested(); ++i) {
            std::this_thread::sleep_until(due += frame_time);
            test::send_peer_frame(*out, i % 60, [&](bool ok) { failed += !ok; });
        }
    });
    ASSERT_TRUE(peer.said("vanished")) << peer.transcript();
    const auto vanished = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::eventually([&] { return failed > 0; }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - vanished, peer_idle_timeout + 1s);
    sender.request_stop();
    sender.join();
}

}  // namespace
