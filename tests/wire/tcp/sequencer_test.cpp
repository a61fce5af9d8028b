/*
 * Tests how packets from several connections become one ordered stream, with a clock that the
 * tests move themselves. `sequencing` stands in for the receiver: `write` and `end` queue what a
 * connection brings, `pump` feeds it to the reader and reports it, and `settle` applies the
 * sequencer's answer about reading and closing. `with_a_sender` adds a well-behaved sender on
 * three connections, against which the tests set strangers, gaps and departures. The remaining
 * tests take the packet reader and the message joiner alone and check their results and the memory
 * that they charge to a share.
 */
#include "wire/tcp/packet_sequencer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/wire/collector.h"

namespace QEL_tcp {
namespace {

using namespace std::chrono_literals;
using test::bytes;
using clock = packet_sequencer::clock;

bytes packet(std::uint16_t sequence, std::uint8_t flags, const bytes& payload) {
    // The length counts the header too, so one byte of payload gives 7. It has 16 bits, which
    // limits the payload to 65'529 bytes.
    const packet_header::bytes header =
        packet_header{static_cast<std::uint16_t>(payload.size() + packet_header::size), sequence, flags}.write();
    bytes all(header.begin(), header.end());
    all.insert(all.end(), payload.begin(), payload.end());
    return all;
}

bytes whole(std::uint16_t sequence, std::uint8_t content) {
    return packet(sequence, packet_header::first | packet_header::last, {content});
}

/// Connections as the receiver reads them: the bytes written to one wait until the sequencer wants it read.
struct sequencing : testing::Test {
    struct link {
        explicit link(memory::budget_share& share) : reader(share) {}
        packet_reader reader;
        packet_sequencer::connection_id id = 0;
        bytes waiting;
        // Permission for one read. `pump` takes it back with each read, and `settle` gives it
        // again if the sequencer asks.
        bool is_read = false;
        bool has_ended = false;
        // Set when the sequencer closes the connection, and also once its end has been read.
        bool is_closed = false;
    };

    link& connect(std::uint16_t sender_port) {
        // The links are held by pointer so that their addresses stay the same while the vector
        // grows: the sequencer is given the reader by reference, and tests keep references to
        // links.
        link& opened = *links.emplace_back(std::make_unique<link>(buffers));
        opened.id = sequencer.open(opened.reader, sender_port);
        settle();
        return opened;
    }

    void write(link& to, const bytes& data) {
        to.waiting.insert(to.waiting.end(), data.begin(), data.end());
        pump();
    }

    /// It is noticed once the connection is read.
    void end(link& closing) {
        closing.has_ended = true;
        pump();
    }

    /// Lets time pass, with the receiver's timer.
    void wait(clock::duration time) {
        // Time moves first, so that `heal` judges gaps by the new time. A gap given up can make
        // held connections readable again, hence the `pump` at the end.
        now += time;
        sequencer.heal(now);
        settle();
        pump();
    }

    void pump() {
        // One arrival can release other connections that were passed over earlier in the same
        // round, so rounds repeat until one moves nothing.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& each : links) {
                if (!each->is_read || each->is_closed || (each->waiting.empty() && !each->has_ended)) continue;
                const std::span<std::uint8_t> space = each->reader.free_space();
                // With nothing waiting this is 0, which stands for the end of the stream, as it
                // does for `recv`. An ended connection therefore delivers its remaining bytes
                // first.
                const std::size_t count = std::min(space.size(), each->waiting.size());
                std::copy_n(each->waiting.begin(), count, space.begin());
                each->waiting.erase(each->waiting.begin(), each->waiting.begin() + static_cast<long>(count));
                each->reader.filled(count);
                // Cleared before `arrived`, because `settle` sets it again from the answer to that
                // call.
                each->is_read = false;
                if (count == 0) each->is_closed = true;
                sequencer.arrived(each->id, count != 0, now);
                settle();
                moved = true;
            }
        }
    }

    /// A connection that was read and is not named again is held or closed.
    void settle() {
        for (const auto& each : links) {
            if (std::ranges::count(sequencer.to_close(), each->id)) each->is_closed = true;
            if (std::ranges::count(sequencer.to_read(), each->id)) each->is_read = true;
        }
    }

    const std::vector<bytes>& messages() const { return ended; }

    // Two budgets: `buffers` pays for what the readers hold, `share` for what the sequencer holds.
    // The members down to `reported` stand before the sequencer, which is built with the share and
    // whose callbacks fill the vectors.
    memory::budget_share buffers{64 << 20}, share{1 << 20};
    std::vector<bytes> ended;
    std::vector<std::size_t> reported;
    packet_sequencer sequencer{share,
                               [this](std::optional<joined_message> message) {
                                   // A call without a message adds nothing, so `ended` lists
                                   // complete messages in their order of delivery.
                                   if (message) ended.push_back(test::joined(message->ranges()));
                               },
                               [this](const char*, std::size_t count) { reported.push_back(count); }};
    std::vector<std::unique_ptr<link>> links;
    // Read from the real clock once; after that `wait` alone moves it, so limits can be tested to
    // the millisecond.
    clock::time_point now = clock::now();
};

/// A sender with three connections, which writes each message as two packets in turn on them.
struct with_a_sender : sequencing {
    with_a_sender() {
        // The same port marks the three connections as one sender's. Strangers come from other
        // ports.
        for (int i = 0; i < 3; ++i) links_of_sender.push_back(&connect(sender_port));
    }

    /// Returns the contents of the messages.
    std::vector<bytes> send(int count) {
        std::vector<bytes> sent;
        for (int i = 0; i < count; ++i) {
            const auto content = static_cast<std::uint8_t>(next);
            // Number n goes to connection n % 3, so the first message uses connections 0 and 1 and
            // the second 2 and 0. The content is the low byte of the message's first number.
            write(*links_of_sender[next % 3], packet(next, packet_header::first, {content}));
            ++next;
            write(*links_of_sender[next % 3], packet(next, packet_header::last, {0xEE}));
            ++next;
            sent.push_back({content, 0xEE});
        }
        return sent;
    }

    /// Whether the next messages come through once at most `waits` gaps have been given up.
    bool comes_back(int waits) {
        for (int i = 0; i <= waits; ++i) {
            const std::vector<bytes> sent = send(5);
            const std::vector<bytes>& got = messages();
            // Compares the last five messages alone, since earlier ones may have been lost or may
            // be a stranger's. With `waits` at 0 there is a single attempt.
            if (got.size() >= sent.size() && std::equal(sent.begin(), sent.end(), got.end() - 5)) return true;
            wait(packet_sequencer::gap_limit);
        }
        return false;
    }

    static constexpr std::uint16_t sender_port = 7960;
    std::vector<link*> links_of_sender;
    std::uint16_t next = 0;
};

TEST_F(with_a_sender, comes_back_after_a_stranger_has_taken_its_numbers) {
    // Just the next numbers, a little ahead of them, and far off.
    for (const std::uint16_t ahead : {0, 5, 30'000}) {
        const std::vector<bytes> sent = send(4);
        EXPECT_EQ(messages(), sent);
        link& stranger = connect(40'000);
        bytes packets;
        for (std::uint16_t i = 0; i < 39; ++i) {
            // With `ahead` at 0 the stranger uses up the very numbers that the sender writes next,
            // so the sender's packets then look old.
            const bytes one = whole(static_cast<std::uint16_t>(next + ahead + i), 0x55);
            packets.insert(packets.end(), one.begin(), one.end());
        }
        write(stranger, packets);
        EXPECT_TRUE(comes_back(2)) << ahead;
        end(stranger);
        // The next round compares `messages()` with what it sent itself, so it needs an empty
        // list.
        ended.clear();
    }
    EXPECT_FALSE(std::ranges::any_of(links_of_sender, &link::is_closed));
}

TEST_F(with_a_sender, comes_back_after_a_thousand_strangers_each_wrote_one_packet) {
    const std::vector<bytes> sent = send(10);
    EXPECT_EQ(messages(), sent);
    for (std::uint16_t i = 0; i < 1000; ++i) {
        // The sender has used 0 to 19, so the stranger with 20 takes the next number, and those
        // after it carry on from there. None of them is ended by the test, so the sequencer has to
        // limit their number itself.
        write(connect(static_cast<std::uint16_t>(20'000 + i)), whole(i, 0x55));
        ASSERT_LE(sequencer.connections(), packet_sequencer::max_connections);
    }
    EXPECT_TRUE(comes_back(2));
    EXPECT_FALSE(std::ranges::any_of(links_of_sender, &link::is_closed));
}

TEST_F(with_a_sender, comes_back_soon_after_strangers_scattered_their_numbers) {
    send(100);
    // Seeded by default, so the scattered numbers are the same in each run.
    std::minstd_rand random;
    for (int i = 0; i < 100; ++i)
        write(connect(static_cast<std::uint16_t>(20'000 + i)), whole(static_cast<std::uint16_t>(random()), 0x55));
    // After the scattered numbers, this one takes precisely the number that the sender will use
    // next.
    write(connect(40'000), whole(next, 0x55));
    EXPECT_TRUE(comes_back(2));
}

TEST_F(with_a_sender, does_not_give_up_a_gap_that_is_filled_in_time) {
    send(2);
    // The sender stopped at 3, so 5 and 6 are held behind the missing 4. When 4 comes, 1 ms before
    // the limit, three messages join the two before, and the last is that of packet 6.
    write(*links_of_sender[1], whole(5, 1));
    write(*links_of_sender[2], whole(6, 2));
    wait(packet_sequencer::gap_limit - 1ms);
    write(*links_of_sender[0], whole(4, 0));
    EXPECT_EQ(messages().size(), 5U);
    EXPECT_EQ(messages().back(), bytes{2});
}

TEST_F(with_a_sender, gives_up_at_once_a_gap_that_no_connection_can_fill) {
    send(1);
    // The packets written on a connection that has gone are lost with it; the sender goes on writing in turn.
    end(*links_of_sender[2]);
    std::vector<bytes> kept = messages();
    for (std::uint16_t number = 2; number < 20; ++number) {
        // 2, 5, 8, 11, 14 and 17 would have gone over the closed connection. Packet 3 may have to
        // wait, as connection 1 has shown nothing beyond 1 and could still bring 2. Once it brings
        // 4, no open connection can, since numbers on a connection rise. The clock stands still
        // throughout.
        if (number % 3 == 2) continue;
        write(*links_of_sender[number % 3], whole(number, static_cast<std::uint8_t>(number)));
        kept.push_back({static_cast<std::uint8_t>(number)});
    }
    EXPECT_EQ(messages(), kept) << "without waiting for any of the gaps";
}

TEST_F(with_a_sender, closes_a_held_connection_that_the_stream_goes_on_without) {
    link& stranger = connect(40'000);
    // Far ahead of the stream, so the packet is held and not delivered.
    write(stranger, whole(30'000, 0x55));
    // Each turn sends a message and then waits half a gap limit, so the stream keeps moving while
    // the stranger's packet ages.
    for (auto waited = 0ms; waited < packet_sequencer::stale_limit; waited += packet_sequencer::gap_limit / 2) {
        EXPECT_FALSE(stranger.is_closed);
        send(1);
        wait(packet_sequencer::gap_limit / 2);
    }
    EXPECT_TRUE(stranger.is_closed);
    // One message for each turn of the loop: ten half gap limits make up the stale limit.
    EXPECT_EQ(messages().size(), 10U) << "none of the stranger's";
}

TEST_F(with_a_sender, keeps_the_connections_that_carry_the_stream_beyond_its_most) {
    // Four packets, so that each of the three connections has carried part of the stream before
    // the strangers come.
    send(2);
    std::vector<link*> strangers;
    for (int i = 0; i < 200; ++i) strangers.push_back(&connect(static_cast<std::uint16_t>(30'000 + i)));
    EXPECT_EQ(sequencer.connections(), packet_sequencer::max_connections);
    EXPECT_FALSE(std::ranges::any_of(links_of_sender, &link::is_closed));
    EXPECT_TRUE(strangers.front()->is_closed) << "the oldest goes first";
    EXPECT_FALSE(strangers.back()->is_closed);
    // 3 + 200 connections less the 128 that stay make 75. Reports come at powers of two, and 128
    // isn't reached.
    EXPECT_EQ(reported, (std::vector<std::size_t>{1, 2, 4, 8, 16, 32, 64})) << "75 closed, and logged as they double";
    EXPECT_TRUE(comes_back(0));
}

TEST_F(with_a_sender, has_ended_once_the_sender_that_carried_it_has_been_gone_for_a_while) {
    connect(40'000);
    send(2);
    link& intruder = connect(40'001);
    // Takes number 4, which the stream expects next, so a stranger's packet really is delivered.
    write(intruder, whole(next, 0x55));
    ASSERT_EQ(messages().size(), 3U);
    end(intruder);
    wait(packet_sequencer::replacement_limit);
    EXPECT_FALSE(sequencer.has_ended(now)) << "when a stranger whose packet was taken leaves";

    end(*links_of_sender[0]);
    end(*links_of_sender[1]);
    wait(packet_sequencer::replacement_limit);
    EXPECT_FALSE(sequencer.has_ended(now)) << "while one of its connections is open";
    end(*links_of_sender[2]);
    // The time runs from the end of the sender's last connection, and the limit itself already
    // counts as ended.
    wait(packet_sequencer::replacement_limit - 1ms);
    EXPECT_FALSE(sequencer.has_ended(now));
    wait(1ms);
    EXPECT_TRUE(sequencer.has_ended(now)) << "though a stranger's connection is open";
}

TEST_F(sequencing, goes_on_with_a_sender_that_takes_over_in_time) {
    end(connect(7959));
    wait(2 * packet_sequencer::replacement_limit);
    EXPECT_FALSE(sequencer.has_ended(now)) << "a connection that carried nothing";

    link& first = connect(7960);
    write(first, whole(0, 1));
    end(first);
    wait(packet_sequencer::replacement_limit / 2);
    // Starts from 0 again within half the limit, and is taken as the continuation because the
    // first sender has gone.
    write(connect(7961), whole(0, 2));
    wait(packet_sequencer::replacement_limit);
    EXPECT_FALSE(sequencer.has_ended(now));
    EXPECT_EQ(messages(), (std::vector<bytes>{{1}, {2}}));
}

TEST_F(sequencing, starts_over_at_once_for_another_sender_only_once_the_first_has_gone) {
    link& first = connect(7960);
    link& second = connect(7961);
    write(first, whole(0, 1));
    // Number 0 has been used by the first sender, so this packet is held. It is delivered as soon
    // as the first connection ends, and the second sender's 1 and 2 follow it.
    write(second, whole(0, 3));
    write(first, whole(1, 2));
    EXPECT_EQ(messages().size(), 2U) << "a sender that is there keeps its stream";
    end(first);
    write(second, packet(1, packet_header::first, {4}));
    write(second, packet(2, packet_header::last, {5}));
    EXPECT_EQ(messages(), (std::vector<bytes>{{1}, {2}, {3}, {4, 5}}));
}

TEST_F(sequencing, goes_on_at_the_next_message_when_a_gap_is_given_up_inside_one) {
    link& only = connect(7960);
    link& other = connect(7960);
    write(only, whole(0, 1));
    // Number 1 is missing. It would have begun the message that 2 and 3 belong to, so these two
    // are dropped and delivery resumes with 4, which begins a message of its own.
    write(only, packet(2, 0, {3}));
    write(other, packet(3, packet_header::last, {4}));
    write(only, whole(4, 5));
    wait(packet_sequencer::gap_limit);
    EXPECT_EQ(messages(), (std::vector<bytes>{{1}, {5}})) << "without the end of the message that lost its start";
}

TEST(tcp_reader, holds_what_has_arrived_and_not_what_a_header_announces) {
    memory::budget_share share(16 << 10);
    packet_reader reader(share);
    const auto fill = [&](std::size_t count) {
        const std::span<std::uint8_t> space = reader.free_space();
        std::fill_n(space.begin(), std::min(count, space.size()), 0);
        reader.filled(std::min(count, space.size()));
        return std::min(count, space.size());
    };
    const bytes announced = packet(0, 0, bytes(65'018));
    // The header announces 65'024 bytes, but only the 6 of the header itself are handed over.
    std::copy_n(announced.begin(), 6, reader.free_space().begin());
    reader.filled(6);
    // Makes 100 bytes in all. The buffer must grow with these and not with the announced length.
    fill(94);
    EXPECT_LE(share.held(), 2'048U);
    while (reader.unread() < 5'000 && fill(5'000 - reader.unread()) != 0) continue;
    EXPECT_LE(share.held(), 8'192U);
    EXPECT_FALSE(reader.is_broken());
    while (!reader.is_broken() && fill(1'000) != 0) continue;
    // The announced packet can never fit in a share of 16 KiB, so the reader must give up instead
    // of waiting for it.
    EXPECT_TRUE(reader.is_broken()) << "once its share is spent";
    EXPECT_FALSE(reader.front());
}

TEST(tcp_reader, finds_every_packet_wherever_the_reads_cut_the_stream) {
    bytes stream;
    std::vector<bytes> payloads;
    for (std::uint16_t sequence = 0; sequence < 40; ++sequence) {
        // With headers these are packets of 16'384, 7, 65'024 and 2'006 bytes, so small ones lie
        // directly beside large ones.
        constexpr std::size_t sizes[] = {16'378, 1, 65'018, 16'378, 2'000};
        payloads.push_back(test::patterned_bytes(sizes[sequence % std::size(sizes)], sequence + 1U));
        const bytes written = packet(sequence, 0, payloads.back());
        stream.insert(stream.end(), written.begin(), written.end());
        // Markers stand between the packets but are missing from `payloads`, so the reader has to
        // skip them.
        if (sequence % 3 == 0) {
            const packet_header::bytes marker = marker_header.write();
            stream.insert(stream.end(), marker.begin(), marker.end());
        }
    }

    // Reads of 1 byte cut each header. 16'390 is the first packet with the marker behind it, and
    // 65'024 is the largest packet in one piece.
    for (const std::size_t read_size : {1UL, 7UL, 5'000UL, 16'390UL, 40'000UL, 65'024UL}) {
        memory::budget_share share(2 * max_received_packet_size);  // room to grow while it holds the smaller buffer
        packet_reader reader(share);
        std::vector<bytes> found;
        for (std::size_t at = 0; at < stream.size();) {
            const std::span<std::uint8_t> space = reader.free_space();
            ASSERT_FALSE(space.empty()) << read_size;
            const std::size_t count = std::min({read_size, space.size(), stream.size() - at});
            std::copy_n(stream.begin() + static_cast<long>(at), count, space.begin());
            reader.filled(count);
            at += count;
            while (const std::optional<received_packet> next = reader.front()) {
                // Copied before `pop`, as the payload is a view and the reader may then reuse the
                // space.
                found.emplace_back(next->payload.begin(), next->payload.end());
                reader.pop(*next);
            }
        }
        EXPECT_EQ(found, payloads) << "in reads of " << read_size;
        EXPECT_EQ(reader.unread(), 0U);
    }
}

TEST(tcp_joiner, drops_a_message_beyond_its_share_and_joins_the_next) {
    memory::budget_share share(1 << 20);
    message_joiner joiner(share);
    const bytes payload(60'000, 7);
    // 20 times 60'000 bytes are more than the 1'048'576 of the share. An unfinished message yields
    // nothing either way, so the refusal shows in `refused` and in the share.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(joiner.add({{}, payload}));
    // The end of the refused message is dropped as well, and lets the joiner start afresh with the
    // next packet.
    EXPECT_FALSE(joiner.add({{.flags = packet_header::last}, payload}));
    EXPECT_EQ(joiner.refused(), 1U);
    EXPECT_EQ(share.held(), 0U);
    const std::optional<joined_message> next = joiner.add({{.flags = packet_header::last}, payload});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->size(), payload.size());
    EXPECT_EQ(share.held(), joined_message::chunk_size);
}

TEST(tcp_joiner, reuses_the_chunks_of_the_messages_before_and_frees_them_when_told) {
    memory::budget_share share(8 << 20);
    message_joiner joiner(share);
    const bytes payload(16'000, 7);
    const auto join = [&](int packets) {
        for (int i = 1; i < packets; ++i) EXPECT_FALSE(joiner.add({{}, payload}));
        return joiner.add({{.flags = packet_header::last}, payload}).value();
    };
    const auto chunks_of = [](const joined_message& message) {
        std::set<const std::uint8_t*> starts;
        // The address at which a range starts identifies its chunk. The set keeps these sorted, as
        // `std::ranges::includes` needs.
        for (const wire::byte_range range : message.ranges()) starts.insert(range.data());
        return starts;
    };
    std::set<const std::uint8_t*> first = chunks_of(join(64));
    for (int picture = 0; picture < 3; ++picture) {
        // The joined message is a temporary that is gone at the end of this statement, so its
        // chunks are free for the next turn.
        const std::set<const std::uint8_t*> next = chunks_of(join(64));
        EXPECT_TRUE(std::ranges::includes(first, next)) << "picture " << picture;
    }
    EXPECT_GT(share.held(), 0U) << "what it keeps is charged";
    joiner.free_kept_chunks();
    EXPECT_EQ(share.held(), 0U);
}

}  // namespace
}  // namespace QEL_tcp
