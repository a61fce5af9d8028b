/*
 * Checks message scrambling against fixed bytes and against its own inverse. `message_of` builds a
 * message from separate info and payload bytes, and `body_of` joins the two again, so one
 * comparison covers both parts. The tests also repeat each operation, which must change nothing
 * the second time.
 */
#include "wire/scrambling.h"

#include <gtest/gtest.h>

#include "tests/wire/collector.h"

namespace wire {
namespace {

message_ptr message_of(message_type type, std::uint16_t version, const test::bytes& info, const test::bytes& payload) {
    // The header has to announce the info size first, because `info()` must already have that
    // length when the bytes are copied in.
    message_ptr message = stream_message::construct_from_header({type, version, std::uint32_t(info.size())});
    std::ranges::copy(info, message->info().begin());
    message->append_payload(payload);
    return message;
}

test::bytes body_of(const stream_message& message) { return test::joined({{message.info(), message.payload()}}); }

// The known bytes come from a separate implementation in arbitrary-precision arithmetic.
TEST(scrambling, gives_known_bytes_by_the_method_of_the_type_and_version) {
    // The method changes between versions 3 and 4 for video, and between 2 and 3 for audio and
    // metadata. The payload changes for metadata alone; video, audio and type 7 keep theirs.
    const struct {
        message_type type;
        std::uint16_t version;
        const char* scrambled;
    } cases[] = {
        {message_type::video, 3, "ad8cb591b569c54e6be26b 3c6120623d2263222f3e00"},
        {message_type::video, 4, "b0557d70f4967733686879 3c6120623d2263222f3e00"},
        {message_type::audio, 2, "ad8cb591b569c54e6be26b 3c6120623d2263222f3e00"},
        {message_type::audio, 3, "b0557d70f4967733686879 3c6120623d2263222f3e00"},
        {message_type::metadata, 2, "ad8cb591b569c54e6be26b f2820a35e485fa66067765"},
        {message_type::metadata, 3, "b0557d70f4967733686879 2475e32a3e4f32c44f5f73"},
        {message_type{7}, 9, "ad8cb591b569c54e6be26b 3c6120623d2263222f3e00"},
    };
    for (const auto& [type, version, scrambled] : cases) {
        const message_ptr message = message_of(type, version, test::from_hex("000102030405060708090a"),
                                               test::from_hex("3c6120623d2263222f3e00"));
        // The second pass meets a message that is already marked, so its bytes must stay and
        // version 3 must still read 0x8003.
        for (int time = 0; time < 2; ++time) {
            scramble_message(*message);
            EXPECT_EQ(body_of(*message), test::from_hex(scrambled)) << scrambled;
            EXPECT_EQ(lib::load_le<std::uint16_t>(message->header().bytes().data()), 0x8000 + version);
        }
    }
}

TEST(scrambling, masks_128_bytes_and_leaves_a_tail_beyond_them) {
    // The input is zero, so a byte that isn't zero was masked. Of the 11 bytes past the first 128,
    // eight are masked and the last three stay zero.
    test::bytes data(139);
    scramble_block(data, 5);
    EXPECT_EQ(data, test::from_hex("d1f6f8db4747527343b698030f6716b9b65649ce0544ebbd55f7d70a49bb2d70ac96971de76b4bcc"
                                   "ac482f705119f05769640376308b1b2113028d9a928b402ed852177401fcfd59144254dd94926d7c"
                                   "1dfe3438c36c146cec4b63ca617522597958ea411d0e968c0664ed2c227974c5ae84d902f497b627"
                                   "5c578417eaddc0b024c5724482a99bd0000000"));
}

TEST(scrambling, is_undone_at_every_length_and_only_once) {
    for (const std::uint16_t version : {1, 4})
        for (const std::size_t info_size : {0, 1, 7, 8, 9, 127, 128, 129})
            for (const std::size_t payload_size : {0, 7, 8, 129, 1003}) {
                const message_ptr message =
                    message_of(message_type::metadata, version, test::patterned_bytes(info_size),
                               test::patterned_bytes(payload_size, 2));
                const test::bytes plain = body_of(*message);
                scramble_message(*message);
                EXPECT_TRUE(unscramble_message(*message));
                EXPECT_FALSE(unscramble_message(*message));
                // Compared after the refused second call, so it also shows that a refusal leaves
                // the body alone.
                EXPECT_EQ(body_of(*message), plain) << version << ' ' << info_size << ' ' << payload_size;
            }
}

}  // namespace
}  // namespace wire
