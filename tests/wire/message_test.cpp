/*
 * Compares messages with their exact bytes on the wire, in both directions. wire_bytes turns a
 * message into bytes through a buffer_item, and received builds a message from a header written in
 * hex, or gives null when its sizes are refused. The info block tests write a block, compare it
 * with its layout, read it back and then try blocks one byte too short. Other tests follow who
 * owns the memory: a pooled block that is outgrown, segments kept alive by their owner, and a long
 * payload that has to leave the process again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/fourcc.h"
#include "tests/wire/collector.h"
#include "wire/buffer_item.h"
#include "wire/info_blocks.h"
#include "wire/metadata_filters.h"

namespace wire {
namespace {

using qel::reference::buffer_item;
using test::from_hex;

// The ranges from gather may point into the item, which is a temporary; joined copies them before
// it goes at the end of the expression.
test::bytes wire_bytes(const message_ptr& message) { return test::joined(buffer_item::create(message)->gather()); }

// The text has to give at least 12 bytes, since first<12> does not check.
message_ptr received(std::string_view header) {
    return stream_message::construct_from_header(message_header(byte_range(from_hex(header)).first<12>()));
}

TEST(stream_message, takes_the_defaults_of_its_type_and_version) {
    // Version 0 asks for the type's default: 6 for video, 4 for audio and 3 for metadata. The last
    // column holds the first eight bytes of the header, up to the info size.
    const std::tuple<message_type, std::uint16_t, const char*> cases[] = {
        {message_type::video, 0, "0600 0000 39000000"}, {message_type::video, 2, "0200 0000 30000000"},
        {message_type::video, 3, "0300 0000 39000000"}, {message_type::audio, 0, "0400 0100 21000000"},
        {message_type::audio, 1, "0100 0100 18000000"}, {message_type::metadata, 0, "0300 0200 08000000"}};
    for (const auto& [type, version, start] : cases) {
        test::bytes expected = from_hex(start);
        // Byte 4 is the low byte of the info size, enough for these sizes below 256. For 0x39 the
        // message has 12 + 57 = 69 bytes, zero beyond those given. The 100 bytes of payload asked
        // for are room and do not show in the header.
        expected.resize(12 + expected[4]);
        EXPECT_EQ(wire_bytes(stream_message::construct_inline(type, version, 0, 100)), expected) << start;
    }
}

TEST(stream_message, takes_a_received_header_as_it_is_within_the_limits) {
    // An info size of zero is kept and not replaced by the default of the type.
    EXPECT_EQ(wire_bytes(received("0080 0000 00000000 00000000")), from_hex("0080 0000 00000000 00000000"));
    // 16 MiB and 57 bytes, the largest info block; one byte more is refused below.
    EXPECT_TRUE(received("0600 0000 39000001 00000000"));
    // 12 + 4 + 0x0ffffff0 makes exactly 256 MiB with the header, and an info block of 5 bytes goes
    // beyond it. The last two refused pairs would wrap in 32 bits: 0xffffffff + 1 gives 0, and
    // 0x39 + 0xfffffff0 gives 0x29.
    EXPECT_TRUE(received("0600 0000 04000000 f0ffff0f"));
    for (const char* sizes : {"3a000001 00000000", "05000000 f0ffff0f", "39000000 f0ffffff", "ffffffff 01000000"})
        EXPECT_FALSE(received(std::string("0600 0000 ") + sizes)) << sizes;

    const message_ptr message = received("0600 0000 39000000 05000000");
    // Reads past the payload on purpose: the 32 bytes behind its 5 must exist and be zero.
    EXPECT_EQ(test::joined({{byte_range(message->payload().data() + 5, 32)}}), test::bytes(32));
}

/// What the process holds in memory.
std::size_t resident_bytes() {
    // The first number in statm is the address space and is skipped over; the second counts the
    // pages in memory.
    std::size_t pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * 4096;
}

TEST(stream_message, gives_the_memory_of_a_long_received_payload_back_with_it) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP()
        << "the address sanitizer's allocator and its shadow memory stand in for the C allocator measured here";
#endif
    // The C allocator maps the first block of this size, but takes the next ones from its arena and keeps them there.
    constexpr std::uint32_t size = 16 << 20;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = resident_bytes();
        {
            message_header header(message_type::metadata, 0, 8);
            header.set_payload_size(size);
            const message_ptr message = stream_message::construct_from_header(header, 8);
            ASSERT_TRUE(message);
            // Writing to every page makes it resident. Untouched pages would not count, and the
            // check for half the size below would fail.
            std::ranges::fill(message->payload(), std::uint8_t{'x'});
            EXPECT_EQ(std::ranges::count(std::span(message->payload().data() + size, 8), 0), 8);
            EXPECT_GT(resident_bytes(), before + size / 2);
        }
        // The message went with the inner block, so less than 1 MiB of its 16 may remain.
        EXPECT_LT(resident_bytes(), before + (1 << 20)) << round;
    }
}

TEST(stream_message, keeps_its_payload_when_it_outgrows_its_block) {
    memory::allocator pool;
    const test::bytes payload = test::patterned_bytes(100);
    // The pool is declared earlier and so outlives the message that took its block from it. The
    // first 40 bytes fill the room asked for, and the other 60 force a move that must keep them.
    const message_ptr message = stream_message::construct_pooled(message_type::audio, 0, 0, 40, pool);
    message->append_payload(byte_range(payload).first(40));
    message->append_payload(byte_range(payload).subspan(40));
    EXPECT_EQ(test::joined({{message->payload()}}), payload);
    EXPECT_EQ(message->header().payload_size(), 100U);
}

TEST(buffer_item, gathers_segments_without_copying_and_prefers_its_own_copies) {
    auto owner = std::make_shared<test::bytes>(from_hex("aabbcc"));
    const std::weak_ptr<test::bytes> watched = owner;
    // Taken before the owner is moved away. Moving the pointer leaves the bytes in place, so this
    // range stays valid while the item holds them.
    const byte_range all = *owner;
    auto item = buffer_item::create(stream_message::construct_segments(
        message_type::video, 6, 2, {all.last(1), {}, all.first(2)}, std::move(owner)));
    EXPECT_EQ(test::joined(item->gather()), from_hex("0600 0000 02000000 03000000 0000 cc aabb"));
    // The last range starts at the very address of the original bytes, which a copy could not.
    EXPECT_EQ(item->gather().back().data(), all.data());

    // The sizes in the copied header decide how much is sent: of two info bytes one goes out, and
    // of three payload bytes two.
    item->header_copy.emplace(message_type::video, 3, 1).set_payload_size(2);
    item->info_copy = {1, 2};
    item->payload_copy = {3, 4, 5};
    EXPECT_EQ(test::joined(item->gather()), from_hex("0300 0000 01000000 02000000 01 0304"));

    // The segments are no longer sent but still held; their owner goes with the item.
    EXPECT_FALSE(watched.expired());
    item.reset();
    EXPECT_TRUE(watched.expired());
}

TEST(info_blocks, video_has_its_layout_and_is_read_within_its_block) {
    const video_info info{fourcc::VRQ2,        1920, 540, 30000, 1001,  1.5F, frame_format::field_1,
                          video_quality::high, 0,    -2,  9,     "<a/>"};
    const message_ptr message = stream_message::construct_inline(message_type::video, 0, info.size(), 0);
    info.write(message->info());
    // Overwrites two fields of the finished block in place: the quality at byte 28, from high to
    // low, and the eight bytes at 32, from 0 to 7. The expected block shows both.
    video_info::stamp(message->info(), video_quality::low, 7);
    const test::bytes block = from_hex(
        "56525132 80070000 1c020000 30750000 e9030000 0000c03f 02000000 00000000"
        "0700000000000000 feffffffffffffff 0900000000000000 3c612f3e00");
    EXPECT_EQ(test::joined({{message->info()}}), block);
    test::bytes rewritten(block.size());
    video_info::read(*message).value().write(rewritten);
    EXPECT_EQ(rewritten, block);

    // Replaces the terminating zero, so that nothing but the size of the block ends the text.
    message->info().back() = '!';
    // Puts 4 into the format at byte 24 and the quality at byte 28. Neither is passed on as it
    // stands: they read as progressive and high.
    message->info()[24] = message->info()[28] = 4;
    const video_info odd = video_info::read(*message).value();
    EXPECT_EQ(odd.metadata, "<a/>!");
    EXPECT_EQ(odd.format, frame_format::progressive);
    EXPECT_EQ(odd.quality, video_quality::high);

    // The block shrinks to 48 bytes. That keeps the timecode at bytes 40 to 47 and cuts off the
    // timestamp from 48 on.
    message->downgrade(1);
    EXPECT_EQ(message->header().info_size(), 48U);
    EXPECT_EQ(video_info::read(*message).value().timecode, -2);
    EXPECT_FALSE(video_info::read(*message).value().timestamp);
    // One byte less than version 3 needs, 56 of 57; the next line has 47 of the 48 of version 2.
    EXPECT_FALSE(video_info::read(*received("0300 0000 38000000 00000000")));
    EXPECT_FALSE(video_info::read(*received("0200 0000 2f000000 00000000")));
}

TEST(info_blocks, audio_and_metadata_have_their_layouts) {
    const audio_info info{fourcc::fowt, 1602, 2, 48000, 5, 6, "x"};
    const message_ptr audio = stream_message::construct_inline(message_type::audio, 0, info.size(), 0);
    info.write(audio->info());
    const test::bytes block = from_hex("666f7774 42060000 02000000 80bb0000 0500000000000000 0600000000000000 7800");
    EXPECT_EQ(test::joined({{audio->info()}}), block);
    test::bytes rewritten(block.size());
    audio_info::read(*audio).value().write(rewritten);
    EXPECT_EQ(rewritten, block);
    // The 24 bytes of version 1 end with the timecode, so there is no timestamp to read. Version 2
    // below is refused with 32 bytes.
    EXPECT_FALSE(audio_info::read(*received("0100 0100 18000000 00000000")).value().timestamp);
    EXPECT_FALSE(audio_info::read(*received("0200 0100 20000000 00000000")));

    // The text of a metadata message is its payload, ended by a zero, and its info block holds the
    // eight bytes of the timecode alone.
    const message_ptr text = metadata_info{3, "<a/>"}.to_message(1);
    EXPECT_EQ(wire_bytes(text), from_hex("0100 0200 08000000 05000000 0300000000000000 3c612f3e00"));
    EXPECT_EQ(metadata_info::read(*text).value().timecode, 3);
    EXPECT_EQ(metadata_info::read(*text).value().text, "<a/>");
    EXPECT_FALSE(metadata_info::read(*received("0300 0200 07000000 00000000")));
}

TEST(metadata_filters, tell_the_librarys_elements_from_the_hosts) {
    // The columns are the text, whether a sender consumes it when a receiver sent it, and whether
    // a receiver consumes it when a sender did. A leading space defeats the match, so names count
    // from the first byte on. The view of nine characters stops at "<qel_tall", and a filter must
    // not read on to the "y" behind it.
    const std::tuple<std::string_view, bool, bool> cases[] = {{"<qel_video_codec/>", true, true},
                                                              {"<qel_tally_echo/>", true, false},
                                                              {"<qel_routing/>", false, true},
                                                              {"<qel_metadata_group/>", false, false},
                                                              {"<qel_product/>", false, false},
                                                              {"<wov_ptz_zoom/>", false, true},
                                                              {"<wov_record_start/>", false, false},
                                                              {"<wov_kvm/>", true, true},
                                                              {" <qel_tally/>", false, false},
                                                              {{"<qel_tally", 9}, false, true},
                                                              {"", false, false}};
    for (const auto& [text, sender_consumes, receiver_consumes] : cases) {
        EXPECT_EQ(is_internal_metadata_from_receiver(text), sender_consumes) << text;
        EXPECT_EQ(is_internal_metadata_from_sender(text), receiver_consumes) << text;
    }
}

}  // namespace
}  // namespace wire
