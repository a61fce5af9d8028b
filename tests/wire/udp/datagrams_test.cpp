/*
 * Checks how messages are cut into numbered datagrams with parity, and how a receive window puts
 * them together again, using the plain model in reference_datagrams. The packetizing tests collect
 * a batch's output through datagrams_of and compare it byte by byte. The reassembly tests share a
 * fixture: arrive feeds datagrams to a window, whole messages come out in the collector, and
 * delivers checks what was added. The fixture's next keeps a running part number, so successive
 * messages look like one sender's stream. A part takes 16 sequence numbers, so the 16-bit sequence
 * wraps after 4096 parts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "tests/wire/collector.h"
#include "tests/wire/udp/reference.h"
#include "wire/udp/datagram_batch.h"
#include "wire/udp/receive_window.h"
#include "wire/udp/send_buffer_size.h"

namespace QEL_multicast {
namespace {

using test::bytes;
using test::datagram_list;
using test::patterned_bytes;
using test::reference_datagrams;

// Asks the batch for exactly as many parts as begin announces and flattens each scattered datagram
// into plain bytes, so that a test can compare it without regard to how its pieces were laid out.
datagram_list datagrams_of(datagram_batch& batch, const wire::byte_ranges& message, const datagram_form& form) {
    datagram_list all;
    for (std::size_t parts = batch.begin(message, form.get()).part_count(); parts != 0; --parts)
        for (const mmsghdr& written : batch.next_part()) {
            // The kernel refuses a datagram with more entries than this. A full part cut into
            // one-byte ranges has 1440 of them in each datagram, above Linux's 1024, so the batch
            // can't simply pass on one entry per range.
            EXPECT_LE(written.msg_hdr.msg_iovlen, std::size_t{IOV_MAX});
            wire::byte_ranges ranges;
            for (const iovec& entry : std::span(written.msg_hdr.msg_iov, written.msg_hdr.msg_iovlen))
                ranges.emplace_back(static_cast<const std::uint8_t*>(entry.iov_base), entry.iov_len);
            all.push_back(test::joined(ranges));
        }
    return all;
}

TEST(udp_packetize, gives_the_reference_datagrams_however_the_message_is_scattered) {
    datagram_batch batch(test::udp_stream_id);
    std::size_t part = 0;
    // These sizes give one nearly empty part, one small part, one exactly full part, then two and
    // three parts, as a part holds at most 21'600 bytes.
    for (const std::size_t size : {1, 16, 21'600, 21'601, 43'201})
        for (const std::size_t range_size : {1, 100, 50'000}) {
            const bytes message = patterned_bytes(size);
            wire::byte_ranges ranges;
            for (std::size_t at = 0; at < size; at += range_size)
                ranges.emplace_back(&message[at], std::min(range_size, size - at));
            EXPECT_TRUE(datagrams_of(batch, ranges, packetize({&ranges, 1})[0]) == reference_datagrams(message, part))
                << size << " in ranges of " << range_size;
            // The batch is shared by all cases and goes on counting parts from message to message,
            // so the reference has to start where the previous message ended.
            part += part_layout(size).part_count();
        }
}

TEST(udp_packetize, variants_compute_only_the_parity_that_their_own_bytes_touch) {
    const bytes shared = patterned_bytes(60'000), own = patterned_bytes(60'000, 2);
    // A variant starts with its own bytes and continues with the shared ones, at the same offsets
    // as in the other variants.
    const auto variant = [&](std::size_t changed, std::size_t size = 60'000) {
        return wire::byte_ranges{{own.data(), changed}, {shared.data() + changed, size - changed}};
    };
    const wire::byte_ranges group[] = {variant(0),      variant(69),         variant(0),        variant(5000),
                                       variant(20'001), variant(10, 30'000), variant(0, 30'000)};
    // 60'000 bytes make 3 parts of 20'000, each with pieces of 1334 bytes. The first variant
    // computes all three parities and the later ones only what differs: 69 bytes touch 69 columns,
    // 5000 bytes cover more than a whole piece and so all 1334 columns, and 20'001 bytes reach one
    // column of the second part. The 30'000-byte messages are laid out as 2 parts with pieces of
    // 1000, so the first of them starts afresh and the second differs from it in 10 columns.
    const std::size_t computed[] = {3 * 1334, 69, 0, 1334, 1335, 2 * 1000, 10};

    const std::vector<datagram_form> forms = packetize(group);
    for (std::size_t i = 0; i < std::size(group); ++i) {
        datagram_batch batch(test::udp_stream_id);
        EXPECT_TRUE(datagrams_of(batch, group[i], forms[i]) == reference_datagrams(test::joined(group[i]))) << i;
        EXPECT_EQ(forms[i]->parity.front().size(), computed[i]);
    }
}

TEST(udp_send_buffer, grows_at_once_and_shrinks_after_120_small_messages) {
    send_buffer_size size;
    // 100'000 bytes are 5 parts of 20'000 with 1334 bytes of parity each, 106'670 in all. Half of
    // that is 53'335, and half as much again, rounded down, is 80'002.
    EXPECT_EQ(size.update(part_layout(100'000).wire_bytes() / 2), 80'002U);
    // 40'000 is small because its double is below 80'002, while 40'001 is not. In the first round
    // 40'001 comes after 119 small messages and starts the count again, so the second round needs
    // all of its 120. The new size then follows the last message: 100 gives 150.
    for (const std::uint64_t last : {40'001, 100}) {
        for (int i = 0; i < 119; ++i) ASSERT_EQ(size.update(40'000), 80'002U);
        EXPECT_EQ(size.update(last), last == 100 ? 150U : 80'002U);
    }
}

struct udp_reassembly : testing::Test {
    void arrive(const datagram_list& datagrams) { arrive(datagrams, window); }
    /// Each in a block of the largest datagram's size, as a socket reads it.
    void arrive(const datagram_list& datagrams, receive_window& into) { arrive(datagrams, into, pool); }
    static void arrive(const datagram_list& datagrams, receive_window& into, memory::allocator& from) {
        for (const bytes& one : datagrams) {
            // A test may make a datagram longer than the allowed maximum, so the block grows with
            // it, while the length passed on stays that of the datagram.
            datagram received{from.take(std::max(one.size(), max_datagram_size)), one.size()};
            std::ranges::copy(one, received.block.get());
            into.add(std::move(received));
        }
    }

    /// Whether exactly this message is delivered when the datagrams arrive.
    bool delivers(const datagram_list& datagrams, const bytes& message) {
        // Counting before and after also catches a message that is delivered twice, for instance
        // because of a repeated datagram.
        const std::size_t before = collected.count();
        arrive(datagrams);
        return collected.count() == before + 1 && collected.messages().back() == message;
    }

    bool delivers_at(std::size_t part) { return delivers(reference_datagrams({1, 2, 3}, part), {1, 2, 3}); }

    /// The datagrams of the sender's next message.
    datagram_list next(const bytes& message) {
        datagram_list all = reference_datagrams(message, next_part);
        // Advances by whole parts, 16 datagrams each. Losses are applied to the returned list
        // afterwards, so they leave the numbering intact.
        next_part += all.size() / 16;
        return all;
    }

    static datagram_list without(std::size_t lost, datagram_list all) {
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(lost));
        return all;
    }

    // Declared before the window and so destroyed after it, because the window may still hold
    // blocks taken from here.
    memory::allocator pool;
    test::collector collected;
    receive_window window{collected};
    std::size_t next_part = 0;
    // Default-seeded, so every run draws the same numbers.
    std::minstd_rand random;
};

TEST_F(udp_reassembly, rebuilds_any_one_lost_datagram_in_any_order) {
    for (const std::size_t size : {16, 21'600, 43'201}) {
        const bytes message = patterned_bytes(size);
        for (std::size_t lost = 0; lost < 16 * part_layout(size).part_count(); ++lost) {
            datagram_list datagrams = without(lost, next(message));
            // With one datagram lost, a part has just the 15 it needs. The repeated one must not
            // count as another, nor start the message again when it comes last.
            datagrams.push_back(datagrams[3]);
            std::ranges::shuffle(datagrams, random);
            EXPECT_TRUE(delivers(datagrams, message)) << size << " without " << lost;
        }
    }
}

TEST_F(udp_reassembly, drops_only_the_message_that_lost_two_of_a_part) {
    const bytes message = patterned_bytes(50'000);
    // Removing the same index twice takes out two neighbours. In the 48 datagrams of these 3
    // parts, 0 hits the start, 20 the middle part, and 46 the last data datagram together with its
    // parity.
    for (const std::size_t lost : {0, 20, 46}) {
        EXPECT_FALSE(delivers(without(lost, without(lost, next(message))), message));
        EXPECT_TRUE(delivers(next(message), message));
    }
    EXPECT_EQ(collected.count(), 3U);
}

TEST_F(udp_reassembly, follows_a_sender_across_the_sequence_wrap) {
    datagram_batch batch(test::udp_stream_id);
    const bytes filler{1}, message = patterned_bytes(80'000);
    // Each one-byte message uses up a whole part, so these move both the batch and the window to
    // part 4094. The 4 parts of the next message are then numbered 4094, 4095, 0 and 1.
    for (int i = 0; i < 4094; ++i) arrive(datagrams_of(batch, {filler}, nullptr));
    EXPECT_EQ(collected.count(), 4094U);

    const wire::byte_ranges ranges{message};
    datagram_list datagrams = datagrams_of(batch, ranges, packetize({&ranges, 1})[0]);
    EXPECT_TRUE(datagrams == reference_datagrams(message, 4094));
    // In reverse order the parts numbered after the wrap arrive first, so the window must see them
    // as ahead and not as long past.
    std::ranges::reverse(datagrams);
    EXPECT_TRUE(delivers(without(20, datagrams), message));
}

TEST_F(udp_reassembly, moves_its_window_for_datagrams_outside_it) {
    const auto stray_at = [&](std::size_t part) { arrive({reference_datagrams({1}, part)[5]}); };
    // The window spans 512 parts, so making room for part 600 leaves 89 to 600.
    stray_at(600);
    EXPECT_FALSE(delivers_at(88)) << "the window has shifted by 89 parts";
    EXPECT_TRUE(delivers_at(89));
    // Part 89 is done and 90 is next, so 82 is eight behind and 81 nine.
    EXPECT_FALSE(delivers_at(82)) << "eight parts behind is late";
    EXPECT_TRUE(delivers_at(81)) << "nine behind is a new start";
    // So far ahead, the window starts anew at 2000 itself instead of sliding just far enough,
    // which leaves 1999 behind it.
    stray_at(2000);
    EXPECT_FALSE(delivers_at(1999));

    window.restart();
    // After a restart the first datagram seen need not be the sender's first: the window also
    // accepts the 7 parts before it. Counted back from 3 across the wrap, that reaches 4092.
    stray_at(3);
    EXPECT_FALSE(delivers_at(4091));
    EXPECT_TRUE(delivers_at(4092));
}

TEST_F(udp_reassembly, carries_no_message_larger_than_its_window) {
    // Joins one-byte parts into a single message by clearing the flags in byte 2 and marking only
    // the two ends. The parity datagrams are left out, as they would still carry the flags of
    // separate messages.
    const auto tiny_parts = [&](std::size_t count) {
        datagram_list all;
        for (std::size_t i = 0; i < count; ++i) std::ranges::move(without(15, next({7})), std::back_inserter(all));
        for (bytes& one : all) one[2] = 0;
        all.front()[2] = datagram_header::first;
        all.back()[2] = datagram_header::last;
        return all;
    };
    // 513 parts are one more than the window spans. 4097 are one more than there are part numbers,
    // so the last part has the same number as the first.
    for (const std::size_t count : {513, 4097}) arrive(tiny_parts(count));
    EXPECT_EQ(collected.count(), 0U);
    EXPECT_TRUE(delivers(tiny_parts(512), bytes(512, 7)));
}

TEST_F(udp_reassembly, holds_its_parts_in_its_share_and_gives_up_unfinished_ones_for_newer) {
    const std::size_t part_charge = receive_window::part_charge({pool.take(max_datagram_size), 0});
    memory::budget_share share(3 * part_charge, memory::own_room);
    receive_window charged(collected, &share);
    const bytes three_parts = patterned_bytes(3 * max_part_size), two_parts = patterned_bytes(2 * max_part_size);

    // A message that has lost two datagrams of each part fills the share; the next message still arrives.
    datagram_list unfinished = next(three_parts);
    // Each earlier round has left 14 datagrams of its part, so part n starts at 14 * n and loses
    // its positions 0 and 1. One parity can't make up for two losses.
    for (std::size_t part = 0; part < 3; ++part)
        unfinished.erase(unfinished.begin() + 14 * part, unfinished.begin() + 14 * part + 2);
    arrive(unfinished, charged);
    EXPECT_EQ(share.held(), 3 * part_charge);
    arrive(next(two_parts), charged);
    EXPECT_EQ(collected.messages(), std::vector<bytes>{two_parts});
    EXPECT_EQ(share.held(), 0U);
    EXPECT_EQ(charged.given_up_for_room(), 3U) << "those of the unfinished message, whose memory its owner gives back";

    // Room that another stream of the sender holds is not this one's to take.
    const memory::budget_charge elsewhere(share, 2 * part_charge);
    // Only one charge is left, and this message needs two parts at once, so it can't be completed.
    arrive(next(two_parts), charged);
    EXPECT_EQ(collected.count(), 1U);
    EXPECT_EQ(share.held(), 3 * part_charge);
}

// A process whose C allocator has no room left for arenas gives each datagram a mapping of its own, as a pool that maps
// its blocks does: a page, not 1.5 kB.
TEST_F(udp_reassembly, charges_a_part_by_the_memory_that_its_datagrams_take) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Half of SIZE_MAX is a limit that is not reached here, so the test sees the charges alone and
    // no parts given up for room.
    memory::budget_share unbounded(SIZE_MAX / 2, memory::own_room);
    memory::allocator mapping(unbounded, 0);
    for (const bool mapped : {false, true}) {
        memory::budget_share share(SIZE_MAX / 2, memory::own_room);
        receive_window charged(collected, &share);
        datagram_list unfinished = next(patterned_bytes(3 * max_part_size));
        for (std::size_t part = 0; part < 3; ++part)
            unfinished.erase(unfinished.begin() + 14 * part, unfinished.begin() + 14 * part + 2);
        arrive(unfinished, charged, mapped ? mapping : pool);
        if (mapped) {
            // Only 14 datagrams of each part have arrived, yet the charge covers the blocks of a
            // whole part.
            EXPECT_EQ(share.held(), 3 * datagrams_per_part * page);
        } else {
            EXPECT_GE(share.held(), 3 * datagrams_per_part * max_datagram_size);
            EXPECT_LT(share.held(), 3 * datagrams_per_part * (max_datagram_size + 64));
        }
    }
}

TEST_F(udp_reassembly, drops_a_message_whose_datagrams_contradict_each_other) {
    // Position 0 is lost, so the parity is at index 14.
    void (*const corruptions[])(datagram_list&) = {[](datagram_list& all) { all[14].resize(17); },
                                                   [](datagram_list& all) { all[3].resize(max_datagram_size); },
                                                   [](datagram_list& all) { all[14].end()[-4] += 1; },
                                                   [](datagram_list& all) { all[14].end()[-3] = 0; },
                                                   [](datagram_list& all) { all[14].back() = 0xFF; },
                                                   [](datagram_list& all) { all[14][7] ^= 1; },
                                                   [](datagram_list& all) { all[14][7] ^= 15; },
                                                   [](datagram_list& all) { all[14].end()[-4] -= 1; }};
    const bytes message = patterned_bytes(1500);
    for (const auto corrupt : corruptions) {
        datagram_list datagrams = without(0, next(message));
        corrupt(datagrams);
        arrive(datagrams);
    }
    EXPECT_EQ(collected.count(), 0U);
    EXPECT_TRUE(delivers(next(message), message));
}

TEST_F(udp_reassembly, comes_back_once_a_stranger_has_stopped) {
    const bytes message = patterned_bytes(30'000);
    // Within the window, just beyond it, far off, and just behind it: 39 whole parts numbered after the sender's.
    for (const std::size_t ahead : {1, 520, 3000, 4090}) {
        ASSERT_TRUE(delivers(next(message), message));
        // These are complete messages that may be delivered themselves, which is why the count is
        // taken only after them.
        for (std::size_t part = 0; part < 39; ++part) arrive(reference_datagrams({0x55}, next_part + ahead + part));
        const std::size_t before = collected.count();
        for (int i = 0; i < 4; ++i) arrive(next(message));
        // Up to two of the four messages may be lost while the window finds its way back, but the
        // one after them must arrive.
        EXPECT_GE(collected.count(), before + 2) << ahead;
        EXPECT_TRUE(delivers(next(message), message)) << ahead;
    }
}

TEST_F(udp_reassembly, recovers_from_random_datagrams) {
    for (std::size_t i = 0; i < 50'000; ++i) {
        bytes noise = patterned_bytes(7 + random() % 20, random());
        // Numbers creep forward by one in four datagrams with a jitter of 32, so that many fall
        // into the same parts. About one in a thousand jumps anywhere.
        const std::size_t sequence = random() % 1000 == 0 ? random() : i / 4 + random() % 32;
        lib::store_le<std::uint16_t>(noise.data(), static_cast<std::uint16_t>(sequence));
        noise[2] %= 4;
        arrive({noise});
    }
    // The noise may have left the window anywhere, so this result is not checked. It brings the
    // window near 2500, from where part 500 is far enough behind to be a new start.
    delivers_at(2500);
    EXPECT_TRUE(delivers_at(500));
}

}  // namespace
}  // namespace QEL_multicast
