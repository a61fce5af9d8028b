/*
 * Tests the parts around a TCP stream without a network: cutting a message into packets, timing
 * them, joining them again and handing the result to a destination on another thread. Packet
 * lengths and due times are compared with values worked out by hand. The dispatcher's test blocks
 * its thread inside the destination, so that it can decide exactly how far the thread falls
 * behind.
 */
#include <gtest/gtest.h>

#include "core/log/trace.h"
#include "tests/wire/collector.h"
#include "wire/tcp/dispatcher.h"
#include "wire/tcp/pacing.h"
#include "wire/tcp/packetize.h"

namespace QEL_tcp {
namespace {

using namespace std::chrono_literals;

TEST(tcp_packetize, ends_a_packet_when_it_is_full_or_out_of_pieces) {
    using sizes = std::vector<std::size_t>;
    // Lengths include a 6-byte header, so 12 + 8 + 300 gives 326, and 16'378 bytes fill a packet
    // of 16'384. Ten-byte ranges stop at fifteen: 150 + 6, then 10 + 6. In the last case the
    // fifteenth piece takes 2'048 of the 3'000 bytes, 14 + 2'048 + 6 = 2'068, and 952 + 6 = 958
    // follow.
    const std::pair<sizes, sizes> cases[] = {{{}, {}},
                                             {{12, 8, 300}, {326}},
                                             {{16'378}, {16'384}},
                                             {{12, 0, 16'367}, {16'384, 7}},
                                             {sizes(16, 10), {156, 16}},
                                             {sizes(8, 2049), {6 + 7 * 2049 + 2035, 20}},
                                             {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3000}, {2068, 958}}};
    const test::bytes memory = test::patterned_bytes(20'000);
    // One packetizer serves all the cases, so `assign` must leave nothing of the message before.
    packetize packetizer;
    for (const auto& [range_sizes, expected] : cases) {
        wire::byte_ranges message, pieces;
        // Range n starts at byte n of the memory, so ranges overlap but differ in content, and a
        // wrong order shows.
        for (const std::size_t size : range_sizes) message.emplace_back(&memory[message.size()], size);
        sizes lengths;
        for (const packet_t& packet : packetizer.assign(message)) {
            lengths.push_back(packet.length);
            pieces.insert(pieces.end(), packet.payload().begin(), packet.payload().end());
        }
        EXPECT_EQ(lengths, expected);
        EXPECT_EQ(test::joined(pieces), test::joined(message));
    }
}

TEST(tcp_pacing, spreads_packets_over_seven_eighths_of_any_duration) {
    // 1001/60'000 s is 16.683 ms; seven eighths of it over 7 packets is 2'085'416.67 ns for each,
    // rounded up. The offset of 32'767 below delays the first packet by almost half such a step.
    const pacing video({1001, 60'000}, 7, 0);
    EXPECT_EQ(video.due(1), 2'085'417ns);
    EXPECT_EQ(video.due(5), 10'427'084ns);
    EXPECT_EQ(pacing({1001, 60'000}, 7, 32'767).due(0), 1'042'692ns);
    EXPECT_EQ(pacing({1 << 29, 1 << 29}, 2, 0).due(1), 437'500us);
    // Seven eighths times 40'000/70'000 is one half, hence 500 ms for each second. This many
    // nanoseconds times 7 would no longer fit in 64 signed bits.
    EXPECT_EQ(pacing({INT32_MAX, 1}, 70'000, 0).due(40'000), 500ms * INT32_MAX);
    for (const wire::media_duration none : {wire::media_duration{1, 0}, {0, 1}, {-1, 30}, {1, -30}})
        EXPECT_FALSE(pacing(none, 7, 1).is_paced());
}

TEST(tcp_joiner, holds_tiny_packets_densely_and_discards_an_endless_message) {
    const test::bytes payload = test::patterned_bytes(65'000);
    const received_packet tiny{{}, {payload.data(), 1}}, large{{}, payload};
    const received_packet last{{.flags = packet_header::last}, payload};
    memory::budget_share share(wire::max_message_size + (1 << 20));
    message_joiner joiner(share);

    for (int i = 0; i < 1000; ++i) joiner.add(tiny);
    // 1'000 single bytes and 65'000 more make 66'000, which fit in two chunks if packets share
    // them.
    EXPECT_EQ(joiner.add(last).value().memory_held(), 2 * joined_message::chunk_size);

    // Runs until the sum has passed the maximum. The share is 1 MiB larger than that, to leave
    // room for a message up to the limit.
    for (std::size_t size = 0; size <= wire::max_message_size; size += payload.size()) joiner.add(large);
    EXPECT_FALSE(joiner.add(last));
    EXPECT_EQ(test::joined(joiner.add(last).value().ranges()), payload);
}

/// Lets a message begin only when the test says so.
struct gate final : wire::buffer_destination_t {
    // Runs on the dispatcher's thread: it shows the test which message has begun, then blocks
    // until `opened` reaches that size. Both counters are atomic because the two threads share
    // them.
    bool begin_message(std::uint32_t size) override {
        begun = size;
        EXPECT_TRUE(test::eventually([&] { return opened >= size; }));
        return false;
    }
    std::size_t append_data(wire::byte_range) override { return 0; }
    void end_message(bool) override {}

    std::atomic<std::uint32_t> begun = 0, opened = 0;
};

TEST(tcp_dispatcher, drops_messages_while_it_is_64_packets_behind) {
    std::atomic<int> drops = 0;
    lib::set_trace_callback([&](std::string_view line) {
        drops += line == "[qel:tcp] Cannot keep up with incoming stream. Message dropped.\n";
    });
    gate destination;
    memory::allocator pool;
    memory::budget_share share;
    {
        dispatcher thread(destination);
        const auto arrives = [&](std::size_t size, int packets) {
            while (--packets != 0) thread.packet_arrived({});
            joined_message message;
            message.append(test::bytes(size), pool, share);
            thread.packet_arrived(std::move(message));
        };
        const auto proceeds_to = [&](std::uint32_t size) {
            // Lets what is smaller than `size` pass and stops the thread at `size` itself.
            destination.opened = size - 1;
            return test::eventually([&] { return destination.begun == size; });
        };

        // The messages are told apart by size. 2, 3 and 4 are taken together while 5 is arriving.
        arrives(1, 100);
        EXPECT_TRUE(proceeds_to(1));
        for (const std::size_t size : {2, 3, 4}) arrives(size, 1);
        EXPECT_TRUE(proceeds_to(2));
        // With the packet that brings 5, these make 64 since 2 began. Messages 1, 2, 3 and 5 are
        // all seen to begin, so the one dropped is 4.
        for (int i = 0; i < 63; ++i) thread.packet_arrived({});
        EXPECT_TRUE(proceeds_to(3));
        arrives(5, 1);
        EXPECT_TRUE(proceeds_to(5));
        // Without this the thread would stay blocked in `begin_message` until the wait there gives
        // up and fails the test.
        destination.opened = 5;
    }
    // The callback refers to the local `drops`, so it has to go before that does.
    lib::set_trace_callback({});
    EXPECT_EQ(drops, 1);
}

}  // namespace
}  // namespace QEL_tcp
