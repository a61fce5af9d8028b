/*
 * Feeds read_message_body from bytes in memory and checks what it rebuilds and how much memory it
 * holds on the way. A peer_bytes plays the sender: its reader hands out the next bytes in order
 * and fails when too few are left. Its header is set by each test, apart from the bytes, so it can
 * announce more than will ever arrive. The budget_share passed in shows what a message costs, and
 * kept_payload_bytes shows what stays behind after payloads are released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/bytes.h"
#include "wire/info_blocks.h"
#include "wire/message_body.h"

namespace {

/// A peer that has sent a message's info block and payload, or only the first `sent` bytes of them.
struct peer_bytes {
    // Leaves `header` as it is by default; a test has to set it before read_with.
    explicit peer_bytes(const wire::stream_message& message, std::size_t sent = SIZE_MAX) {
        const wire::byte_range info = message.info(), payload = message.payload();
        bytes.assign(info.begin(), info.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        bytes.resize(std::min(bytes.size(), sent));
    }

    wire::message_ptr read_with(memory::budget_share& share,
                                wire::payload_memory memory = wire::payload_memory::fresh) {
        // Fails without copying or advancing when fewer bytes are left than asked for. The share
        // is sampled on entry, so `most_held` covers what is held while bytes are awaited,
        // including those that never come.
        const auto read = [&](std::span<std::uint8_t> to) {
            most_held = std::max(most_held, share.held());
            // `position` never passes the end, so this difference cannot wrap.
            if (bytes.size() - position < to.size()) return false;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), to.size(), to.begin());
            position += to.size();
            return true;
        };
        return wire::read_message_body(header, share, read, memory);
    }

    wire::message_header header;
    test::bytes bytes;
    std::size_t position = 0;
    std::size_t most_held = 0;
};

// The payload is one byte longer than the text, for the terminating zero.
wire::message_ptr text_message(std::size_t size) {
    const std::string text(size, 'x');
    return wire::metadata_info{7, text}.to_message();
}

TEST(message_body, takes_room_as_the_payload_arrives_not_as_the_header_announces) {
    memory::budget_share share;
    // The longer one outgrows the heap's steps into mapped memory.
    for (const std::size_t size : {1'000'003, 3'000'001}) {
        const wire::message_ptr whole = text_message(size);
        // Marks the header without touching the payload, so that comparing the headers below shows
        // the flag surviving the read.
        whole->set_scrambled(true);
        peer_bytes complete(*whole);
        complete.header = whole->header();
        const wire::message_ptr read = complete.read_with(share);
        ASSERT_TRUE(read) << size;
        EXPECT_TRUE(std::ranges::equal(read->payload(), std::as_const(*whole).payload())) << size;
        EXPECT_TRUE(std::ranges::equal(read->header().bytes(), whole->header().bytes())) << size;
        // The text and its terminating zero take size + 1 bytes; the reserve begins right behind
        // them and has to be zero.
        EXPECT_TRUE(std::ranges::all_of(std::span(read->payload().data() + size + 1, wire::payload_reserve),
                                        [](std::uint8_t byte) { return byte == 0; }))
            << size;
        EXPECT_EQ(wire::metadata_info::read(*read)->timecode, 7);
    }

    const wire::message_ptr short_one = text_message(100);
    // The limit of 1000 cuts nothing off here: the message has 8 bytes of info block and 101 of
    // payload. It falls short because its header then announces 16 MiB. At most 64 KiB beyond the
    // info block may be held by the time the bytes run out.
    peer_bytes cut_short(*short_one, 1000);
    cut_short.header = short_one->header();
    cut_short.header.set_payload_size(16 << 20);
    EXPECT_FALSE(cut_short.read_with(share));
    EXPECT_LE(cut_short.most_held, std::size_t{64 << 10} + cut_short.header.info_size());
}

TEST(message_body, a_text_beyond_the_share_is_refused_and_the_next_one_read) {
    memory::budget_share share(1 << 20);
    const wire::message_ptr large = text_message(2 << 20), small = text_message(100);
    peer_bytes refused(*large), next(*small);
    refused.header = large->header();
    next.header = small->header();
    EXPECT_FALSE(refused.read_with(share));
    EXPECT_LE(share.held(), share.most());
    EXPECT_TRUE(next.read_with(share));
    // After a refusal and a small message that is already released, almost nothing may remain
    // charged.
    EXPECT_LT(share.held(), std::size_t{1} << 10);
}

TEST(message_body, an_info_block_is_held_in_the_share_as_the_payload_is) {
    // A message whose info block is a long metadata text and whose payload is short.
    const std::size_t info_size = 4 << 20;
    const wire::message_ptr small = text_message(100);
    peer_bytes long_info(*small);
    long_info.header = small->header();
    long_info.header.set_info_size(info_size);
    const std::size_t payload_size = std::as_const(*small).payload().size();
    // Enough bytes for both parts, so the first read can fail for want of room but not of data.
    long_info.bytes.assign(info_size + payload_size, std::uint8_t{'x'});

    memory::budget_share narrow(1 << 20);
    EXPECT_FALSE(long_info.read_with(narrow));
    EXPECT_LE(narrow.held(), narrow.most());

    memory::budget_share wide;
    // The refused read may have consumed some of the bytes, so the next one starts over.
    long_info.position = 0;
    const wire::message_ptr read = long_info.read_with(wide);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->info().size(), info_size);
    // Measured while `read` is alive, since its parts are what the share holds.
    EXPECT_GE(wide.held(), info_size + payload_size);
}

TEST(message_body, released_payloads_are_kept_for_the_next_ones_up_to_their_bound) {
    const wire::message_ptr whole = text_message(1'000'003);
    const auto read_one = [&](wire::payload_memory memory = wire::payload_memory::kept) {
        memory::budget_share share;
        peer_bytes complete(*whole);
        complete.header = whole->header();
        return complete.read_with(share, memory);
    };

    // Payloads in fresh memory keep nothing.
    const std::size_t kept_at_first = wire::kept_payload_bytes();
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(read_one(wire::payload_memory::fresh));
    EXPECT_EQ(wire::kept_payload_bytes(), kept_at_first);

    // More than the bound arrives while earlier payloads are still held, as from a crowd of peers.
    std::vector<wire::message_ptr> held;
    // None of these messages is released inside the loop, so none can reuse another's memory. It
    // ends once they exceed twice the bound, which makes the clear below offer far more than may
    // be kept.
    for (std::size_t bytes = 0; bytes <= 2 * wire::most_kept_payload_bytes; bytes += whole->payload().size()) {
        held.push_back(read_one());
        ASSERT_TRUE(held.back());
    }
    const std::size_t kept_before = wire::kept_payload_bytes();
    held.clear();
    const std::size_t kept = wire::kept_payload_bytes();
    EXPECT_LE(kept, wire::most_kept_payload_bytes);
    EXPECT_GT(kept, kept_before);

    // The next payload takes kept memory rather than fresh.
    const wire::message_ptr next = read_one();
    ASSERT_TRUE(next);
    // Checked while `next` is alive, as its memory has left the kept stock and would return to it
    // on release.
    EXPECT_LT(wire::kept_payload_bytes(), kept);
    EXPECT_TRUE(std::ranges::equal(next->payload().first(whole->payload().size()), std::as_const(*whole).payload()));
}

}  // namespace
