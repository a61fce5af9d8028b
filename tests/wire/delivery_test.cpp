/*
 * Runs hand-cut bytes through a message_delivery into a message_assembler and looks at what
 * reaches the assembler's callback. The tests call begin with an announced size, append with the
 * bytes and end with a flag for completeness, or deliver, which takes a whole message as a list of
 * ranges. Good input is a scrambled metadata message; bad input differs from it in a size, a flag
 * or a header field. The memory tests also watch the process's address space or a budget_share
 * while a message is still arriving.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/wire/collector.h"
#include "wire/info_blocks.h"
#include "wire/message_assembler.h"
#include "wire/message_delivery.h"
#include "wire/scrambling.h"

namespace wire {
namespace {

using test::from_hex;

// The callback captures `this` and `delivery` refers to `assembler`, so an endpoint has to stay
// where it was constructed.
struct endpoint {
    explicit endpoint(transport_kind via)
        : assembler(via, [this](message_ptr message) { messages.push_back(std::move(message)); }) {}

    void deliver(const test::bytes& bytes, std::uint64_t announced, bool complete = true) {
        delivery.begin(announced);
        delivery.append(bytes);
        delivery.end(complete);
    }

    // Declared before the assembler that pushes into it, so that it is constructed earlier and
    // destroyed later.
    std::vector<message_ptr> messages;
    message_assembler assembler;
    message_delivery delivery{assembler};
};

// Scrambling changes the message in place, so the three parts are joined after it, in wire order:
// header, info block, payload.
test::bytes scrambled_text(const std::string& text = "<hello/>") {
    const message_ptr message = metadata_info{1, text}.to_message();
    scramble_message(*message);
    return test::joined({{message->header().bytes(), message->info(), message->payload()}});
}

TEST(delivery, rebuilds_and_unscrambles_a_message_however_it_is_cut) {
    const test::bytes sent = scrambled_text();
    endpoint end(transport_kind::multi_tcp);
    // A cut at 0 makes the first range empty. Each cut delivers the whole message once, hence one
    // message per byte of it.
    for (std::size_t cut = 0; cut < sent.size(); ++cut)
        end.delivery.deliver({{byte_range(sent).first(cut), byte_range(sent).subspan(cut)}});
    ASSERT_EQ(end.messages.size(), sent.size());
    for (const message_ptr& message : end.messages) EXPECT_EQ(metadata_info::read(*message).value().text, "<hello/>");
}

TEST(delivery, takes_plain_messages_only_by_multicast_and_trusts_the_announced_size) {
    // The payload size field says ffffffff, but 15 announced bytes less 12 of header and 1 of info
    // block leave a payload of 2.
    const test::bytes plain = from_hex("0600 0000 01000000 ffffffff 11 2233");
    endpoint unicast(transport_kind::udp_unicast), multicast(transport_kind::udp_multicast);
    unicast.deliver(plain, plain.size());
    multicast.deliver(plain, plain.size());
    EXPECT_TRUE(unicast.messages.empty());
    ASSERT_EQ(multicast.messages.size(), 1U);
    EXPECT_EQ(test::joined({{multicast.messages[0]->payload()}}), from_hex("2233"));
}

TEST(delivery, drops_bad_messages_and_takes_the_next_good_one) {
    const test::bytes good = scrambled_text();
    endpoint end(transport_kind::quic);
    // One byte less than a header.
    end.deliver(good, 11);
    end.deliver(from_hex("0680 0000 00000000 00000000"), 12);
    // The info block alone would take 0x39 = 57 bytes, while the announced 14 leave 2 after the
    // header.
    end.deliver(from_hex("0680 0000 39000000 00000000 1122"), 14);
    // An info block of 16 MiB and 58 bytes fits into the announced 20 MiB, so its own limit has to
    // refuse it.
    end.deliver(from_hex("0680 0000 3a000001 00000000 1122"), 20 << 20);
    end.deliver(good, good.size() - 1);
    end.deliver(good, good.size() + 1);
    end.deliver(good, good.size(), false);
    end.deliver(good, max_message_size + 1);
    // Cut to 32 bits, this size would equal the right one, so it has to be compared in full.
    end.deliver(good, (1ULL << 32) + good.size());
    // Never ended: the begin of the next delivery has to discard these 15 bytes.
    end.delivery.begin(good.size());
    end.delivery.append(byte_range(good).first(15));
    EXPECT_TRUE(end.messages.empty());

    end.deliver(good, good.size());
    EXPECT_EQ(end.messages.size(), 1U);
}

/// The address space of the process: what it has reserved, whether or not it has touched it.
std::size_t mapped_bytes() {
    // The first number in statm is the size of the address space in pages.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * 4096;
}

TEST(delivery, holds_what_has_arrived_of_a_message_and_not_what_its_header_announces) {
    // The largest info block, and a payload of 200 MiB.
    for (const char* header : {"0680 0000 39000001 0000800c", "0680 0000 39000000 0000800c"}) {
        const test::bytes announced = from_hex(header);
        endpoint end(transport_kind::quic);
        const std::size_t before = mapped_bytes();
        // The total agrees with the header, so the message is not refused for its size. The
        // 100'000 bytes then fall into the info block of the first header, and mostly into the
        // payload of the second, whose info block has 57 bytes.
        end.delivery.begin(12 + std::uint64_t{lib::load_le<std::uint32_t>(&announced[4])} + (200 << 20));
        end.delivery.append(announced);
        end.delivery.append(test::bytes(100'000));
        EXPECT_LT(mapped_bytes() - before, 4U << 20) << header;
        end.delivery.end(false);

        const test::bytes good = scrambled_text();
        end.deliver(good, good.size());
        EXPECT_EQ(end.messages.size(), 1U);
    }
}

TEST(delivery, holds_what_has_arrived_in_the_share_until_the_message_is_handed_on) {
    const auto share = std::make_shared<memory::budget_share>(std::size_t{1} << 20, memory::own_room);
    std::vector<std::size_t> held_when_handed_on;
    message_assembler assembler(
        transport_kind::quic, [&](message_ptr) { held_when_handed_on.push_back(share->held()); }, share);
    message_delivery delivery(assembler);
    const test::bytes fits = scrambled_text("<a>" + std::string(600'000, 'x') + "</a>");
    const test::bytes too_long = scrambled_text("<a>" + std::string(1'200'000, 'x') + "</a>");

    delivery.begin(fits.size());
    delivery.append(byte_range(fits).first(300'000));
    EXPECT_GE(share->held(), 300'000U - message_header::size);
    EXPECT_LE(share->held(), 600'000U) << "what has arrived, not what is announced";
    delivery.end(false);
    EXPECT_EQ(share->held(), 0U);

    // Over 1'200'000 bytes can never fit into a share of 1'048'576.
    delivery.deliver({{too_long}});
    EXPECT_TRUE(held_when_handed_on.empty());
    EXPECT_EQ(share->held(), 0U);
    {
        // 600'000 bytes charged here and as many in the message exceed the share together, though
        // either fits alone. The charge ends with the block, after which the same message is
        // accepted.
        const memory::budget_charge elsewhere(*share, 600'000);
        delivery.deliver({{fits}});
        EXPECT_TRUE(held_when_handed_on.empty()) << "the sender's other holdings leave no room";
    }
    delivery.deliver({{fits}});
    // The callback reads the share while it runs, so the zero shows that the charge was released
    // before the handover, not after it.
    EXPECT_EQ(held_when_handed_on, std::vector<std::size_t>{0}) << "its next holder charges it again";
    EXPECT_EQ(share->held(), 0U);
}

TEST(delivery, loses_only_the_message_on_which_the_destination_throws) {
    int calls = 0;
    message_assembler throwing(transport_kind::quic, [&](message_ptr) {
        ++calls;
        throw std::bad_alloc();
    });
    message_delivery delivery(throwing);
    const test::bytes good = scrambled_text();
    // The exception must not leave deliver, or the loop would end here; the second call shows that
    // delivery goes on.
    for (int time = 0; time < 2; ++time) delivery.deliver({{good}});
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace wire
