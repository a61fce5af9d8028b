#include <gmock/gmock.h>

#include <atomic>
#include <numeric>

#include "core/fourcc.h"
#include "tests/send/raw_receiver.h"
#include "tests/support/wait.h"

namespace {

using test::bytes;
using test::eventually;
using test::raw_receiver;
using test::video_info_of;

// The data is taken by value and dies on return, which suits the synchronous send only; an
// asynchronous one would be left with a dangling pointer.
void send_frame(const test::sender& source, std::uint32_t code, bytes data, const char* metadata = nullptr) {
    QELlib_video_frame_v2_t frame = test::video_frame(code, 1280, 720, data);
    frame.metadata = metadata;
    QELlib_send_send_video_v2(source, &frame);
}

/// A frame that counts as the answer to a key-frame request, or as late.
bytes h264_frame(bool keyframe) {
    bytes frame = test::inter_coded_frame(keyframe);
    // Rewrites the code inside the packet header. The code given to send_frame is separate, so the
    // same bytes can go out on either the high or the low stream.
    lib::store_le<std::uint32_t>(&frame[4], fourcc::H264);
    return frame;
}

/// Counts the completions of each frame, by its timecode.
struct completions {
    explicit completions(const test::sender& source) {
        // The source keeps the address of this object, so it must not be copied or moved while
        // callbacks can still come.
        QELlib_send_set_video_async_completion(source, this, [](void* opaque, const QELlib_video_frame_v2_t* frame) {
            auto& self = *static_cast<completions*>(opaque);
            // The action runs before the count goes up, so a total that has been reached means
            // that those actions have finished.
            if (self.action) self.action(*frame);
            ++self.calls.at(frame->timecode);
        });
    }

    int total() const { return std::accumulate(calls.begin(), calls.end(), 0); }

    // Indexed by timecode, so timecodes must stay within 0 to 63; at() throws beyond that. The
    // counters are atomic because completions can run on another thread than the test's.
    std::array<std::atomic<int>, 64> calls{};
    // Not guarded by a lock, so it has to be set before the first asynchronous send.
    std::function<void(const QELlib_video_frame_v2_t&)> action;
};

TEST(send_compressed, a_joining_receiver_asks_for_a_key_frame_and_gets_nothing_before_it) {
    const test::sender source;
    bytes none;
    const auto high = test::video_frame(fourcc::H264, 0, 0, none), low = test::video_frame(fourcc::h264, 0, 0, none);
    const bytes key = h264_frame(true), inter = h264_frame(false);
    // Sent while nobody is connected, so it must not turn up later in what the receiver reads.
    send_frame(source, fourcc::H264, inter);

    const raw_receiver receiver(source);
    // The first wait uses up the request made by joining, so the second, with no time to wait,
    // finds none. The low stream was not asked for.
    EXPECT_TRUE(QELlib_send_wait_for_keyframe_request(source, 60'000, &high));
    EXPECT_FALSE(QELlib_send_wait_for_keyframe_request(source, 0, nullptr));
    EXPECT_FALSE(QELlib_send_is_keyframe_required(source, &low));
    // Neither frame may satisfy the receiver: the first is not a key frame, and the second is one
    // on the wrong stream. The request on the high stream stays open.
    send_frame(source, fourcc::H264, inter);
    send_frame(source, fourcc::h264, key);
    EXPECT_TRUE(QELlib_send_is_keyframe_required(source, &high));

    // The first key frame was sent on the other stream, so this one may count as late, which changes the capabilities.
    const auto next_video = [&] {
        wire::message_ptr message;
        while ((message = receiver.read()) && message->type() != wire::message_type::video) continue;
        return message;
    };
    send_frame(source, fourcc::H264, key);
    send_frame(source, fourcc::H264, inter);
    EXPECT_FALSE(QELlib_send_is_keyframe_required(source, nullptr));
    // The first video to arrive is the key frame itself, which proves that both earlier inter
    // frames were held back.
    EXPECT_EQ(test::payload_of(next_video()), key);
    EXPECT_EQ(test::payload_of(next_video()), inter);

    // Changing the quality moves the receiver to the other stream, which then needs a key frame of
    // its own.
    receiver.send_text("<qel_video quality='low'/>");
    EXPECT_TRUE(QELlib_send_wait_for_keyframe_request(source, 60'000, &low));
    send_frame(source, fourcc::h264, key);
    const wire::video_info info = video_info_of(next_video());
    // On the wire the low stream carries the upper-case code, and the quality field tells the two
    // apart.
    EXPECT_EQ(std::pair(info.fourcc, info.quality), std::pair(fourcc::H264, wire::video_quality::low));
}

TEST(send_compressed, a_late_key_frame_shows_in_the_capabilities) {
    const test::sender source;
    // With video turned off, the texts that announce a changed capability are all that this
    // receiver has left to read.
    const raw_receiver receiver(source, "video='false'");
    source.send_text(R"(<qel_capabilities q_change_slow="no" a="1"><b/></qel_capabilities>)");
    // Takes the host's original text off the connection, so that the loop below reads only the
    // rewritten ones.
    receiver.read();
    send_frame(source, fourcc::H264, h264_frame(true));
    receiver.tell(source, "<qel_video request_keyframe='false'/>");

    // Taken after the message has been applied, so the wait leaves more than 100 ms between the
    // request and the next key frame.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(100); }));
    // The first key frame comes late and turns the attribute to true; the second follows at once
    // and turns it back to false. The other attribute and the child element must survive both
    // rewrites.
    for (const std::string slow : {"true", "false"}) {
        send_frame(source, fourcc::H264, h264_frame(true));
        EXPECT_EQ(receiver.read_text(),
                  "<qel_capabilities q_change_slow=\"" + slow + "\" a=\"1\"><b/></qel_capabilities>");
    }
}

TEST(send_compressed, receivers_that_cannot_decode_it_get_a_still_picture) {
    const test::sender source;
    const raw_receiver early(source, "video='true'", "<qel_version video='4'/>");
    const raw_receiver before_hdr(source, "video='true'", "<qel_version video='5' sdk='5'/>");
    send_frame(source, fourcc::H264, test::inter_coded_frame(true),
               R"(<qel_color_info transfer="bt_2100_pq" matrix="bt_2020" primaries="bt_2020"/>)");
    // Connects after the frame was sent and still has to get a picture, with no further send to
    // prompt it.
    const raw_receiver late(source, "video='true'", "<qel_version video='4'/>");

    for (const raw_receiver* receiver : {&early, &before_hdr, &late}) {
        const wire::video_info still = video_info_of(receiver->read());
        EXPECT_EQ(std::tuple(still.fourcc, still.width, still.frame_rate_num),
                  std::tuple(fourcc::VRQ2, 1920, receiver == &before_hdr ? 60 : 30000));
    }
}

TEST(send_compressed, scattered_blocks_are_joined_and_impossible_ones_dropped) {
    const test::sender source;
    const raw_receiver receiver(source);
    bytes data = test::inter_coded_frame(true);
    QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 64, 64, data);
    // An unknown format value does not block the frame; the last check expects it to go out as
    // progressive.
    frame.format_type = 7;
    const auto send = [&](std::array<std::int32_t, 3> sizes) {
        // The null ends the list of blocks, while the sizes have no end mark of their own. The
        // blocks start at 0, 10 and 50, so only sizes of 10, 40 and 50 rebuild the data.
        const std::uint8_t* const blocks[] = {&data[0], &data[10], &data[50], nullptr};
        const QELlib_frame_scatter_t scatter{blocks, sizes.data()};
        QELlib_send_send_video_scatter(source, &frame, &scatter);
    };
    // A negative size, a sum past the range of int32, a total of only 32 bytes, and an empty first
    // block. None may arrive, nor may the tiny VRQ2 frame after them, as the first message read is
    // the good one.
    send({10, -40, 50});
    send({10, INT32_MAX, 50});
    send({10, 22, 0});
    send({0, 40, 50});
    send_frame(source, fourcc::VRQ2, {198, 0, 0, 0, 0, 0});
    send({10, 40, 50});

    const wire::message_ptr message = receiver.read();
    EXPECT_EQ(test::payload_of(message), data);
    EXPECT_EQ(video_info_of(message).format, wire::frame_format::progressive);
}

TEST(send_completion, runs_once_for_every_frame_whatever_becomes_of_it) {
    test::sender source;
    completions done(source);
    const raw_receiver stopped(source);
    // At 24 MiB a frame is too large to be handed over completely while the receiver is not
    // reading, so it stays in use.
    bytes raw(2 * 16 * 16), large = test::inter_coded_frame(true, 24 << 20), none;
    std::int64_t sent = 0;
    for (QELlib_video_frame_v2_t frame :
         {test::video_frame(fourcc::UYVY, 16, 16, raw), test::video_frame(fourcc::YUY2, 16, 16, raw),
          test::video_frame(fourcc::H264, 16, 16, none), test::video_frame(fourcc::h264, 16, 16, large),
          test::video_frame(fourcc::H264, 16, 16, large), test::video_frame(fourcc::H264, 16, 16, large)}) {
        // Timecodes run from 0 to 5 and double as the indexes of the counters, whatever becomes of
        // the frame.
        frame.timecode = sent++;
        QELlib_send_send_video_async_v2(source, &frame);
    }
    const auto synchronous = test::video_frame(fourcc::UYVY, 16, 16, raw);
    QELlib_send_send_video_v2(source, &synchronous);
    // Six asynchronous frames less the two held for the receiver make 4. The synchronous frame
    // adds no completion of its own.
    EXPECT_EQ(done.total(), 4) << "the stopped receiver holds two";

    // Destroying the source has to release the two held frames. It also happens while the buffers
    // and the counters, declared after the source, still exist.
    source.destroy();
    for (int i = 0; i < sent; ++i) EXPECT_EQ(done.calls[i], 1) << i;
}

TEST(send_completion, a_copied_frame_is_given_back_at_once) {
    const test::sender source(R"("embedded": {"send": {"always_copy": true}})");
    const completions done(source);
    const raw_receiver receiver(source);
    const bytes original = test::inter_coded_frame(true, 24 << 20);
    bytes data = original;
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 16, 16, data);
    QELlib_send_send_video_async_v2(source, &frame);
    // The null frame serves as a barrier: once this call is over, the completion of the frame
    // before it has been counted.
    QELlib_send_send_video_async_v2(source, nullptr);
    EXPECT_EQ(done.total(), 1);
    // With the copy made, the host may reuse its buffer even though the receiver has not read yet.
    std::ranges::fill(data, 0);
    EXPECT_TRUE(test::payload_of(receiver.read()) == original);
}

TEST(send_completion, may_send_from_the_worker_and_from_a_closing_connection) {
    test::sender source;
    completions done(source);
    bytes raw(2 * 16 * 16), large = test::inter_coded_frame(true, 24 << 20);
    // Takes a copy of the frame, so the raised timecode does not alter the one that is counted
    // after the action. A frame with timecode 1 comes back as 11 and 21 and stops at 31, which
    // makes three completions.
    done.action = [&](QELlib_video_frame_v2_t frame) {
        // Both calls could deadlock if the source held a lock, or waited for its own worker, while
        // it runs a completion.
        QELlib_send_set_failover(source, nullptr);
        QELlib_send_send_video_v2(source, nullptr);
        frame.timecode += 10;
        if (frame.timecode < 30) QELlib_send_send_video_async_v2(source, &frame);
    };
    QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 16, 16, raw);
    QELlib_send_send_video_async_v2(source, &frame);
    QELlib_send_send_video_v2(source, nullptr);
    EXPECT_EQ(done.total(), 3);

    raw_receiver stopped(source, "video='true'");
    frame = test::video_frame(fourcc::H264, 16, 16, large);
    // Timecodes 1, 2 and 3 lead to three completions each, so these nine and the three from before
    // make the 12 awaited below.
    for (frame.timecode = 1; frame.timecode < 4; ++frame.timecode) QELlib_send_send_video_async_v2(source, &frame);
    QELlib_send_send_video_v2(source, nullptr);
    // Closing releases the frames that the connection held, so their completions, and the sends
    // inside them, run while it is being torn down.
    stopped.close();
    EXPECT_TRUE(eventually([&] { return done.total() == 12; }));
    source.destroy();
}

TEST(send_rates, targets_follow_size_rate_and_codec) {
    struct row {
        std::uint32_t code;
        int width, height, num, den, bits, bytes;
    };
    bytes none;
    // The frame size is the bit rate over 8 and over the rounded frame rate, cut to whole bytes:
    // 112,500,000 / 8 / 30 = 468,750, although the rate is 30000/1001. The extreme rows cover a
    // size of 0 and INT32_MIN / -1, whose quotient does not fit in 32 bits. Uncompressed video has
    // no target.
    for (const row each : {row{fourcc::VRQ2, 1920, 1080, 30000, 1001, 112'500'000, 468'750},
                           {fourcc::vrq7, 1920, 1080, 30, 1, 140'625'000, 585'937},
                           {fourcc::H264, 1920, 1080, 60, 1, 16'000'000, 33'333},
                           {fourcc::hevc, 1280, 720, 60, 1, 7'000'000, 14'583},
                           {fourcc::VRQ0, INT32_MAX, INT32_MAX, INT32_MAX, 1, 875'000'000, 0},
                           {fourcc::VRQ2, 1920, 1080, INT32_MIN, -1, 6'250'000, 6'250'000},
                           {fourcc::UYVY, 1920, 1080, 60, 1, 0, 0}}) {
        QELlib_video_frame_v2_t frame = test::video_frame(each.code, each.width, each.height, none);
        frame.frame_rate_num = each.num;
        frame.frame_rate_den = each.den;
        EXPECT_EQ(QELlib_send_get_target_bit_rate(nullptr, &frame), each.bits);
        EXPECT_EQ(QELlib_send_get_target_frame_size(nullptr, &frame), each.bytes);
    }

    // The setting raises the high stream fivefold here and leaves the low one alone. The largest
    // size must stop at INT32_MAX and not wrap.
    const test::sender generous(R"("codec": {"vrq": {"quality": 900}})");
    const auto bit_rate = [&](std::uint32_t code, int width, int height) {
        const QELlib_video_frame_v2_t frame = test::video_frame(code, width, height, none);
        return QELlib_send_get_target_bit_rate(generous, &frame);
    };
    EXPECT_EQ(bit_rate(fourcc::VRQ0, 3840, 2160), 5 * 250'000'000);
    EXPECT_EQ(bit_rate(fourcc::vrq0, 3840, 2160), 250'000'000);
    EXPECT_EQ(bit_rate(fourcc::VRQ0, 7680, 4320), INT32_MAX);
}

TEST(send_rates, the_proposed_quality_steers_frames_to_their_target) {
    const test::sender source;
    bytes none;
    const auto high = test::video_frame(fourcc::VRQ2, 1280, 720, none),
               low = test::video_frame(fourcc::vrq2, 0, 0, none);
    const int target = QELlib_send_get_target_frame_size(source, &high);
    struct step {
        std::uint8_t quality_byte;
        double size;
        int proposal;
    };
    // Frames above the target lower the proposal and frames below it raise it. A quality byte of
    // 180 counts like 80. The ends are held: 95 and 98 both lead to 97 at a tenth of the target,
    // and 54 gives 52 at nine times it.
    for (const step each : {step{80, 2.0, 76},
                            {180, 2.0, 76},
                            {30, 1.15, 78},
                            {80, 0.85, 82},
                            {95, 0.1, 97},
                            {98, 0.1, 97},
                            {54, 9.0, 52}}) {
        bytes data(static_cast<std::size_t>(target * each.size));
        data[0] = each.quality_byte;
        send_frame(source, fourcc::VRQ2, data);
        EXPECT_EQ(QELlib_send_get_q_factor(source, &high), each.proposal) << int{each.quality_byte};
    }
    // No frame has gone out on the low stream, so the large frames on the high one must not have
    // moved its value.
    EXPECT_EQ(QELlib_send_get_q_factor(source, &low), 98);
}

TEST(send_rates, the_mean_of_the_last_four_frames_keeps_its_fraction) {
    const test::sender source;
    bytes none;
    const auto high = test::video_frame(fourcc::VRQ2, 1280, 720, none);
    const int target = QELlib_send_get_target_frame_size(source, &high);
    // Their mean is a quarter of a byte above the target.
    for (const auto& [size, proposal] :
         {std::pair(target - 1, 92), {target - 1, 92}, {target - 1, 92}, {target + 4, 88}}) {
        // Three frames one byte under and one four over give (-3 + 4) / 4 = 0.25. A mean in whole
        // bytes would be equal to the target and miss the step from 92 to 88.
        bytes data(static_cast<std::size_t>(size));
        data[0] = 90;
        send_frame(source, fourcc::VRQ2, data);
        EXPECT_EQ(QELlib_send_get_q_factor(source, &high), proposal) << size - target;
    }
}

TEST(send_rates, the_bounds_are_single_precision_products_of_the_truncated_bound_before) {
    const test::sender source;
    bytes none;
    const auto high = test::video_frame(fourcc::VRQ2, 1920, 1080, none);
    ASSERT_EQ(QELlib_send_get_target_frame_size(source, &high), 275'297);
    // Bounds above 302,826 363,391 436,069 523,282 627,938, below 247,767 198,213 158,570 126,856 101,484: each
    // size lies one byte beyond a bound, or on it, where a computation in double precision puts the bound elsewhere.
    struct step {
        std::uint8_t quality_byte;
        std::size_t size;
        int proposal;
    };
    // Each bound comes from the truncated one before: 275,297 x 1.1 gives 302,826, and x 1.2 gives
    // 363,391. A size on a bound is not yet beyond it, hence 76 at 627,938 and 74 one byte later.
    for (const step each : {step{80, 627'939, 74},
                            {80, 627'938, 76},
                            {81, 363'392, 78},
                            {80, 158'570, 82},
                            {80, 101'484, 84},
                            {80, 101'483, 86}}) {
        bytes data(each.size);
        data[0] = each.quality_byte;
        // Built here and not with send_frame, which fixes the size at 1280 by 720 and so would not
        // match the target checked above.
        const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::VRQ2, 1920, 1080, data);
        QELlib_send_send_video_v2(source, &frame);
        EXPECT_EQ(QELlib_send_get_q_factor(source, &high), each.proposal) << each.size;
    }
}

}  // namespace
