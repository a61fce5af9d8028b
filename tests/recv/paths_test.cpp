/*
 * Feeds hand-built messages to the video and audio receive paths and to the queues in front of
 * them, then checks what comes out. In most path tests a bench owns the allocator, the path and a
 * list that the path's callback fills, so that decoding one message and taking the list shows what
 * that message gave. Tests that need further callbacks build the path themselves. The queue tests
 * share a pattern: a budget share sets the bytes, a room draws on it, and the queue takes or drops
 * messages by count and by room.
 */
#include <gmock/gmock.h>
#include <opus.h>

#include "recv/frames/receiver_output.h"
#include "recv/input/audio_path.h"
#include "recv/input/video_packet_queue.h"
#include "recv/input/video_path.h"
#include "tests/recv/messages.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

using namespace qel::reference::recv;
using namespace fourcc;
using namespace test;
using wire::frame_format;

// The callback given to the path captures `this`, so a bench has to stay where it was built: a
// copied or moved one would still collect into the old object.
template <class Path, class Record>
struct bench {
    // An empty result from `for_color_format` makes `value()` throw, so a bad colour format fails
    // the test before a message is fed.
    explicit bench(std::int32_t color_format, bool allow_fields = true)
        : path(allocator, receiver_options::for_color_format(color_format, allow_fields).value(),
               [this](owned_frame<Record> frame) { frames.push_back(std::move(frame)); }) {}

    /// The frames that the message gives.
    std::vector<owned_frame<Record>> feed(const wire::message_ptr& message) {
        path.decode(*message);
        // The exchange leaves the list empty for the next call. Whatever was collected since the
        // last call comes back too, including frames from messages given straight to `path`.
        return std::exchange(frames, {});
    }

    owned_frame<Record> only_frame(const wire::message_ptr& message) {
        std::vector<owned_frame<Record>> given = feed(message);
        // Throws because the ASSERT macros only work in functions that return void. The test then
        // stops here instead of reading a frame that isn't there.
        if (given.size() != 1) throw std::runtime_error(std::to_string(given.size()) + " frames");
        return std::move(given.front());
    }

    void refuse_buffers(bool refuse) {
        // The unary plus turns the lambda into a plain function pointer, without which it and
        // `nullptr` would have no common type for the conditional.
        allocator.set_hooks(nullptr, refuse ? +[](void*, Record*) { return false; } : nullptr,
                            [](void*, const Record*) { return true; });
    }

    // The order of these members matters. The path is built last and destroyed first, so its
    // callback finds `frames` alive throughout, and frames that were never taken go before their
    // allocator.
    recv_frame_allocator<Record> allocator;
    std::vector<owned_frame<Record>> frames;
    Path path;
};

using video_bench = bench<recv_video_path, video_record>;
using audio_bench = bench<recv_audio_path, audio_record>;

// One field of the test picture. Brightness and metadata are separate for each field, so a test
// can tell which of two fields a result came from.
wire::message_ptr field_message(frame_format format, int brightness = 0, std::string_view metadata = {}) {
    wire::video_info info = picture_info();
    info.format = format;
    info.metadata = metadata;
    return video_message(info, vorq_frame({.brightness = brightness}, format));
}

TEST(video_path, decodes_into_the_layouts_of_each_colour_format) {
    // Each row is the colour format, the layout for a picture without alpha (VRQ2) and the one
    // with alpha (VRQ7). Format 100, for example, gives UYVY for the first and UYVA for the
    // second.
    const std::tuple<int, std::uint32_t, std::uint32_t> cases[] = {
        {0, BGRX, BGRA}, {1, UYVY, BGRA}, {2, RGBX, RGBA}, {3, UYVY, RGBA}, {100, UYVY, UYVA}, {101, P216, PA16}};
    for (const auto& [color_format, opaque, with_alpha] : cases) {
        // One bench serves both rounds, so the same path also has to change from VRQ2 to VRQ7
        // between two frames.
        video_bench video(color_format);
        for (const bool has_alpha : {false, true}) {
            const scene shown{.has_alpha = has_alpha};
            const std::uint32_t layout = has_alpha ? with_alpha : opaque;
            video_frame frame =
                video.only_frame(video_message(picture_info(has_alpha ? VRQ7 : VRQ2), vorq_frame(shown)));
            // Stops the test on a wrong layout, since comparing pixels read in another layout
            // would say nothing.
            ASSERT_EQ(name_of(frame->fourcc), name_of(layout)) << color_format;
            EXPECT_LE(difference(picture_of(*frame), picture(layout, shown)), tolerance(layout)) << name_of(layout);
            EXPECT_EQ(frame->metadata, nullptr);
        }
    }
}

TEST(video_path, passes_through_exactly_what_each_colour_format_names) {
    // Each row is the colour format, how many codes from the front of `codes` it passes, and the
    // layout that M2V1 comes out in, 0 for no frame. So {302, 2, UYVY} passes VRQ2 and H264 but
    // not HEVC, A264 or AEVC, and gives M2V1 as UYVY.
    const std::tuple<int, int, std::uint32_t> cases[] = {
        {300, 1, 0},    {301, 1, UYVY}, {302, 2, UYVY}, {303, 3, UYVY}, {304, 2, UYVY}, {305, 3, UYVY},
        {307, 5, UYVY}, {308, 5, UYVY}, {309, 1, P216}, {310, 2, P216}, {311, 3, P216}, {312, 5, P216}};
    // Only the header is well formed. That is enough for passing through, where the bytes have to
    // arrive unchanged, header included.
    const bytes payload = with_header(patterned_bytes(100));
    for (const auto& [color_format, codes_passed, decoded_layout] : cases) {
        SCOPED_TRACE(color_format);
        video_bench video(color_format);
        const std::array codes{VRQ2, H264, HEVC, A264, AEVC};
        for (const std::uint32_t code : std::span(codes).first(codes_passed)) {
            video_frame frame = video.only_frame(video_message(picture_info(code), payload));
            ASSERT_EQ(frame->fourcc, code);
            EXPECT_EQ(bytes(frame->data, frame->data + frame->data_size), payload);
            EXPECT_STREQ(frame->metadata, "");
        }
        // The codes that don't pass are looked up in the options instead of being fed, because the
        // patterned payload holds no real picture to decode.
        for (const std::uint32_t code : std::span(codes).subspan(codes_passed))
            EXPECT_FALSE(receiver_options::for_color_format(color_format, true)->passes_video(code));

        // Uses `feed`, not `only_frame`, because format 300 gives no frame here and that has to
        // count as a result.
        std::vector<video_frame> others = video.feed(video_message(picture_info(M2V1), payload));
        EXPECT_EQ(others.empty() ? 0 : others[0]->fourcc, decoded_layout);
    }
}

TEST(video_path, marks_the_low_quality_stream_and_stamps_old_messages_with_the_time) {
    video_bench video(300);
    wire::video_info info = picture_info();
    info.quality = wire::video_quality::low;
    // Read before the message is decoded, so a time stamped during decoding can't be earlier.
    const std::int64_t before = lib::timestamp_100ns();
    video_frame frame = video.only_frame(video_message(info, {1, 2, 3}, 2));
    EXPECT_EQ(frame->fourcc, vrq2);
    EXPECT_EQ(frame->metadata, nullptr);
    EXPECT_GE(frame->timestamp, before);
}

TEST(video_path, weaves_a_pair_of_fields_and_drops_a_lone_one) {
    video_bench video(QELlib_recv_color_format_UYVY_BGRA);
    EXPECT_TRUE(video.feed(field_message(frame_format::field_1)).empty());
    // A first field whose buffer is refused must not be remembered: the second field that follows
    // it finds no partner and gives nothing either.
    video.refuse_buffers(true);
    EXPECT_TRUE(video.feed(field_message(frame_format::field_0)).empty());
    video.refuse_buffers(false);
    EXPECT_TRUE(video.feed(field_message(frame_format::field_1)).empty());

    EXPECT_TRUE(video.feed(field_message(frame_format::field_0)).empty());
    // The woven frame carries the metadata of the field that completes it.
    video_frame frame = video.only_frame(field_message(frame_format::field_1, 60, "<second/>"));
    EXPECT_EQ(frame->format_type, QELlib_frame_format_type_interleaved);
    EXPECT_STREQ(frame->metadata, "<second/>");
    // Two fields of 48 lines make 96, and only the odd lines, which come from `field_1`, are
    // brighter by 60.
    EXPECT_LE(difference(picture_of(*frame), picture(UYVY, scene{.height = 96, .odd_line_shift = 60})),
              tolerance(UYVY));

    // The native format hands on a lone field at its own 48 lines without waiting for a partner.
    video_bench as_sent(QELlib_recv_color_format_native);
    video_frame single = as_sent.only_frame(field_message(frame_format::field_1));
    EXPECT_EQ(std::pair(single->height, single->format_type), std::pair(48, int{QELlib_frame_format_type_field_1}));
}

TEST(video_path, smooths_interleaved_frames_when_fields_are_not_allowed) {
    video_bench video(QELlib_recv_color_format_UYVY_BGRA, false);
    video.feed(field_message(frame_format::field_0));
    video_frame frame = video.only_frame(field_message(frame_format::field_1, 60));
    EXPECT_EQ(frame->format_type, QELlib_frame_format_type_progressive);
    // Byte 1 of a UYVY line is its first luma sample. An even and an odd line have to come out
    // equally bright although their fields differ by 60, which shows that the lines were blended.
    for (const int line : {10, 11}) EXPECT_NEAR(frame->data[line * frame->line_stride + 1], 110, 3);

    // A frame that passes through compressed keeps its interleaved type even with fields
    // disallowed, as there are no decoded lines to smooth.
    video_bench compressed(QELlib_recv_color_format_passthrough_301, false);
    EXPECT_EQ(compressed.only_frame(field_message(frame_format::interleaved))->format_type,
              QELlib_frame_format_type_interleaved);
}

TEST(video_path, shows_the_placeholder_for_a_format_without_a_decoder_and_never_compresses) {
    video_bench video(QELlib_recv_color_format_native);
    wire::video_info info = picture_info(UYVY);
    info.format = frame_format::field_0;
    info.metadata = "<compress><FourCC>VRQ2</FourCC></compress>";
    video_frame frame = video.only_frame(video_message(info, bytes(128)));
    EXPECT_EQ(std::tuple(frame->width, frame->height, frame->frame_rate_num), std::tuple(1920, 1080, 60000));
    // The placeholder doesn't stick: the next message that can be decoded gives its own picture,
    // 64 wide.
    EXPECT_EQ(video.only_frame(vorq_message())->width, 64);
}

TEST(video_path, leaves_the_placeholder_at_a_key_frame_that_decodes_and_keeps_h264_at_8_bits) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    const std::string file = make_temp_dir() + "picture.h264";
    // Encodes a single white picture without B-frames, so no later picture is needed before it can
    // be shown.
    shell("ffmpeg -nostdin -v error -f lavfi -i color=white:64x48 -frames:v 1 -c:v libx264 -bf 0 " + file);
    wire::video_info info = picture_info(H264);
    info.metadata = "<white/>";

    video_bench video(QELlib_recv_color_format_16bit);
    // Twenty bytes of 0xFF behind a valid header are no H.264 picture, so the 1920 wide
    // placeholder comes out. The real key frame below has to replace it on the same path.
    EXPECT_EQ(video.only_frame(video_message(info, with_header(bytes(20, 0xFF))))->width, 1920);
    video_frame frame = video.only_frame(video_message(info, with_header(bytes_of(read_file(file)))));
    // The 16-bit colour format still gives UYVY here, not P216.
    EXPECT_EQ(std::pair(frame->width, frame->fourcc), std::pair(64, UYVY));
    // White has luma 235 in limited range; the margin allows for lossy coding.
    EXPECT_NEAR(frame->data[1], 235, 2);
    EXPECT_STREQ(frame->metadata, "<white/>");
}

/// Whether the first frames are the pictures of `reordered_h264_messages`, in order and each with its own times.
void expect_reordered_pictures(std::vector<video_frame>& frames, int pictures) {
    // A failed ASSERT leaves only this helper, not the test that called it. The caller therefore
    // checks the count again before it uses the last frame.
    ASSERT_GE(std::ssize(frames), pictures);
    for (int shown = 0; shown < pictures; ++shown) {
        video_frame& frame = frames[shown];
        EXPECT_EQ(std::pair(frame->timecode, frame->timestamp), std::pair(std::int64_t{shown}, shown * picture_time));
        // Brightness rises by 20 with each picture, so picture 3 has luma 76. A margin of 3 can't
        // confuse neighbours, and a wrong order shows.
        EXPECT_NEAR(frame->data[1], 16 + 20 * shown, 3) << "at " << shown;
    }
}

TEST(video_path, hands_on_the_pictures_held_back_for_reordering_before_letting_its_decoder_go) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    constexpr int pictures = 8;
    const std::vector<wire::message_ptr> stream = reordered_h264_messages(pictures);
    // Only has to differ from the options the path starts with, so that setting it replaces the
    // decoder.
    const decoder_options other_decoder{.preferred_gpus = {{"none", 1}}};
    // Each way is followed by a Vorq frame, which the first two decode and the third passes through.
    const std::tuple<const char*, int, std::function<void(recv_video_path&)>> ways[] = {
        {"the stream ends", QELlib_recv_color_format_native, [](recv_video_path& path) { path.end_stream(); }},
        {"other decoder options", QELlib_recv_color_format_native,
         [&](recv_video_path& path) { path.set_decoder_options(other_decoder); }},
        {"a frame to pass through", QELlib_recv_color_format_passthrough_301, [](recv_video_path&) {}},
    };
    for (const auto& [way, color_format, end] : ways) {
        SCOPED_TRACE(way);
        video_bench video(color_format);
        // Goes to the path directly, so pictures that come out early stay in the bench's list and
        // are returned together with the rest by `feed` below.
        for (const wire::message_ptr& message : stream) video.path.decode(*message);
        end(video.path);
        std::vector<video_frame> frames = video.feed(vorq_message(100));
        expect_reordered_pictures(frames, pictures);
        // The eight pictures and the Vorq frame. Its timecode of 100 lies outside 0 to 7, so it
        // can't be mistaken for one of them.
        ASSERT_EQ(frames.size(), pictures + 1U);
        EXPECT_EQ(frames.back()->timecode, 100);
    }
}

TEST(video_path, refuses_a_picture_larger_than_8192x4320_before_decoding_it_and_says_so) {
    video_allocator buffers;
    std::vector<video_frame> frames;
    std::vector<std::pair<std::int32_t, std::int32_t>> refused;
    // Built by hand because the bench passes no callback for refused pictures. The lambdas refer
    // to the variables above, which therefore come first and outlive the path.
    recv_video_path path(
        buffers, receiver_options::for_color_format(QELlib_recv_color_format_BGRX_BGRA, true).value(),
        [&](video_frame frame) { frames.push_back(std::move(frame)); }, nullptr,
        [&](const video_record& format) { refused.emplace_back(format.width, format.height); });
    const auto feed = [&](std::int32_t width, std::int32_t height, const bytes& payload) {
        wire::video_info info = picture_info();
        info.width = width;
        info.height = height;
        path.decode(*video_message(info, payload));
    };
    // The refused ones carry a real picture of their own size in their first rows.
    const bytes wide = vorq_frame({.width = 4096, .height = 2160});
    feed(4096, 2160, wide);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames.front()->fourcc, BGRX);
    // The first is too wide at the greatest height allowed, the second too high at an allowed
    // width. In the third, width times height is 2^32, which would wrap to 0 in 32 bits.
    for (const auto& [width, height] : {std::pair(8200, 4320), std::pair(4096, 8650), std::pair(65536, 65536)})
        feed(width, height, wide);
    EXPECT_EQ(frames.size(), 1U);
    EXPECT_THAT(refused, testing::ElementsAre(testing::Pair(8200, 4320), testing::Pair(4096, 8650),
                                              testing::Pair(65536, 65536)));

    // Woven with its partner, a field takes twice the height that it names.
    wire::video_info field = picture_info();
    // 2200 lines alone would fit, but the woven frame would have 4400, above 4320. The first field
    // is refused already, and `decode` still returns true: a refused size is no reason to ask for
    // a key frame.
    field.format = frame_format::field_0;
    field.width = 8192;
    field.height = 2200;
    EXPECT_TRUE(path.decode(*video_message(field, vorq_frame({}, frame_format::field_0))));
    EXPECT_EQ(refused.size(), 4U);
}

TEST(video_path, hands_on_nothing_for_a_broken_frame_and_asks_for_a_key_frame_after_a_gap) {
    video_bench video(QELlib_recv_color_format_native);
    EXPECT_EQ(video.feed(vorq_message()).size(), 1U);
    EXPECT_TRUE(video.feed(video_message(picture_info(), {1, 2})).empty());
    // Zero, negative and huge sizes come with a payload that is a real picture, so the size alone
    // has to stop them.
    for (const std::int32_t size : {0, -64, 65536, INT32_MAX}) {
        wire::video_info info = picture_info();
        info.width = info.height = size;
        EXPECT_TRUE(video.feed(video_message(info, vorq_frame({}))).empty()) << size;
    }
    // The same path still decodes a good frame after all the broken ones.
    EXPECT_EQ(video.feed(vorq_message()).size(), 1U);

    video_bench compressed(302);
    EXPECT_TRUE(compressed.path.decode(*h264_message(1, true)));
    // Message 3 follows message 1, so one is missing. `decode` returns false to ask for a key
    // frame, and the message isn't handed on, even though this format only passes H.264 through.
    EXPECT_FALSE(compressed.path.decode(*h264_message(3, false)));
    EXPECT_EQ(compressed.frames.size(), 1U);
}

TEST(video_packet_queue, asks_once_for_a_key_frame_after_dropping_h264) {
    using enum video_packet_queue::verdict;
    memory::budget_share share;
    message_room room{share};
    video_packet_queue queue(room);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(queue.push(vorq_message()), queued);
    // A dropped Vorq message asks for nothing, since it can be decoded without the ones before it.
    EXPECT_EQ(queue.push(vorq_message()), dropped);
    EXPECT_EQ(queue.push(h264_message(1, true)), dropped_and_needs_keyframe);
    // Clearing makes room but doesn't end the wait for a key frame. H.264 that isn't one is still
    // dropped, now without asking again.
    queue.clear();
    EXPECT_EQ(queue.push(h264_message(2, false)), dropped);
    // Bytes of 0xFF labelled H264 must not pass for the awaited key frame.
    EXPECT_EQ(queue.push(video_message(picture_info(H264), bytes(43, 0xFF))), dropped);
    EXPECT_EQ(queue.push(h264_message(3, true)), queued);
    EXPECT_EQ(queue.push(h264_message(4, false)), queued);
}

TEST(video_packet_queue, holds_ten_messages_beside_the_ends_of_streams_that_wait_with_them) {
    using enum video_packet_queue::verdict;
    memory::budget_share share;
    message_room room{share};
    video_packet_queue queue(room);
    // The end of a stream waits in line with the messages but doesn't count towards the ten.
    queue.push_end(stream_end::discarded);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(queue.push(vorq_message()), queued) << i;
    EXPECT_EQ(queue.push(vorq_message()), dropped);
    EXPECT_EQ(queue.pop().ends_stream, stream_end::discarded);
    EXPECT_EQ(queue.push(vorq_message()), dropped) << "the end took no place, so none was made";
    // The popped message is a temporary that is gone after this statement, which frees its place
    // for the push below.
    ASSERT_TRUE(queue.pop().message);
    EXPECT_EQ(queue.push(vorq_message()), queued);
}

TEST(video_packet_queue, refuses_what_exceeds_its_share_until_it_has_been_decoded) {
    using enum video_packet_queue::verdict;
    const wire::message_ptr frame = vorq_message();
    // Room for exactly three such messages, so bytes run out long before the limit of ten. The
    // same message is pushed each time, and each push is charged in full.
    memory::budget_share share(3 * frame->header().message_size());
    message_room room{share};
    video_packet_queue queue(room);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.push(frame), queued);
    EXPECT_EQ(queue.push(frame), dropped);
    EXPECT_TRUE(queue.refused_for_room());
    EXPECT_EQ(queue.push(h264_message(1, true)), dropped_and_needs_keyframe);
    {
        // Lives until the end of the block and keeps its room that long. The queue itself is one
        // message shorter, yet the push still fails.
        const waiting_message decoding = queue.pop();
        EXPECT_EQ(queue.push(frame), dropped) << "a message holds its room while it is decoded";
    }
    EXPECT_EQ(queue.push(frame), queued);
}

TEST(message_queue, lets_the_oldest_give_way_to_the_65th_message_or_to_bytes_beyond_its_share) {
    const wire::message_ptr small = text_message("<a/>"), large = text_message(std::string(10'000, 'x'));
    // Small enough that bytes and not the count decide once the large message arrives.
    memory::budget_share share(large->header().message_size() + 10 * small->header().message_size());
    message_room room{share};
    message_queue queue(room);
    std::vector<wire::message_ptr> displaced;
    for (std::size_t i = 0; i < message_queue::capacity; ++i) ASSERT_TRUE(queue.push(small, displaced));
    EXPECT_TRUE(queue.push(small, displaced));
    EXPECT_EQ(std::pair(queue.size(), displaced.size()), std::pair(message_queue::capacity, std::size_t{1}));

    displaced.clear();
    EXPECT_TRUE(queue.push(large, displaced));
    EXPECT_EQ(queue.size(), 11U);
    EXPECT_EQ(displaced.size(), 55U);
    // The text alone is as long as the whole share, so with its header the message can't fit even
    // in an empty queue.
    EXPECT_FALSE(queue.push(text_message(std::string(share.most(), 'x')), displaced));
    EXPECT_EQ(queue.size(), 11U) << "a message that could never fit displaces none";
    queue.clear();
    EXPECT_EQ(share.held(), 0U);
}

TEST(audio_path, decodes_to_planar_float_and_drops_impossible_formats) {
    audio_bench audio(QELlib_recv_color_format_native);
    // The numbers are samples, channels and rate. In turn: no rate, negative samples, negative
    // channels, 1 GiB of floats, and 2^33 bytes, which overflows 32 bits. The last has plausible
    // numbers but the code sowt.
    const wire::audio_info impossible[] = {{fowt, 2, 2, 0},           {fowt, -2, 2, 48000},      {fowt, 2, -2, 48000},
                                           {fowt, 1 << 28, 1, 48000}, {fowt, 2, 1 << 30, 48000}, {sowt, 1, 1, 48000}};
    for (const wire::audio_info& info : impossible) EXPECT_TRUE(audio.feed(audio_message(info, bytes(16))).empty());

    audio_frame frame = audio.only_frame(fowt_message(7));
    const auto channel = [&](int index) {
        // The channels lie one after another, `channel_stride` bytes apart, so the offset is added
        // before the cast to float.
        const auto* const samples = reinterpret_cast<const float*>(frame->data + index * frame->channel_stride);
        return std::vector(samples, samples + frame->sample_count);
    };
    EXPECT_THAT(channel(0), testing::ElementsAre(testing::FloatEq(0.5), testing::FloatEq(-0.5)));
    EXPECT_THAT(channel(1), testing::ElementsAre(0, 0));
    EXPECT_EQ(std::tuple(frame->fourcc, frame->timecode, frame->timestamp), std::tuple(FLTp, 7, 1000));
    // Two samples at 48 kHz last 416.7 units of 100 ns, which rounded and added to 1000 gives
    // 1417.
    EXPECT_EQ(audio.only_frame(fowt_message())->timestamp, 1417);
}

TEST(audio_path, makes_room_before_it_decodes_silence_and_refuses_more_than_4_mib_of_it) {
    audio_allocator buffers;
    capture_signal signal;
    receiver_output output(signal);
    // Sixty-five is more than the test ever sends, so it is the bytes and not the count that push
    // out the oldest frames.
    constexpr queue_limit sixty_five{65, queue_limit::oldest};
    // The last callback is asked for room before the samples are decoded, so old frames give way
    // first and memory never has to hold both.
    recv_audio_path path(
        buffers, receiver_options::for_color_format(QELlib_recv_color_format_native, true).value(),
        [&](audio_frame frame) { output.push(std::move(frame), sixty_five); },
        [&](std::size_t bytes) { return output.room_for_audio(bytes, sixty_five.on_overflow); });

    // 256 bytes of zero scales: 64 silent channels.
    for (int i = 0; i < 20; ++i) path.decode(*audio_message({fowt, 16'384, 64, 48000, i}, bytes(256)));
    EXPECT_EQ(output.depths().audio_frames, 12) << "twelve frames of 4 MiB fill the share";
    // One sample more per channel goes 256 bytes over 4 MiB. The count of dropped frames stays at
    // 8 (20 sent, 12 kept), so the refused message displaced nothing.
    path.decode(*audio_message({fowt, 16'385, 64, 48000}, bytes(256)));
    EXPECT_EQ(output.dropped().audio_frames, 8);

    audio_record captured;
    // A status change is reported ahead of the waiting audio, so the first frame takes a second
    // capture.
    ASSERT_EQ(output.capture({.audio = &captured}), QELlib_frame_type_status_change);
    ASSERT_EQ(output.capture({.audio = &captured}), QELlib_frame_type_audio);
    // Timecodes 0 to 7 were displaced, which makes 8 the oldest left.
    EXPECT_EQ(std::pair(captured.timecode, captured.sample_count), std::pair(std::int64_t{8}, 16'384));
    // The captured record is a plain struct that frees nothing by itself, so its buffer is given
    // back by hand.
    EXPECT_TRUE(buffers.free_frame(captured));
}

TEST(audio_path, goes_on_with_opus_after_a_refused_buffer_and_passes_it_through_where_asked) {
    OpusEncoder* const encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, nullptr);
    bytes packet(1000);
    // Encodes 20 ms, 960 samples for each of two interleaved channels, and cuts the packet to the
    // length that the encoder returns.
    packet.resize(opus_encode_float(encoder, std::vector(2 * 960, 0.1F).data(), 960, packet.data(), 1000));
    opus_encoder_destroy(encoder);
    const wire::message_ptr opus = audio_message({Opus, 960, 2, 48000, 0, 0, "<note/>"}, packet);

    audio_bench decoding(305);
    decoding.refuse_buffers(true);
    // The refused buffer costs this one frame only. The same path then decodes the next packet to
    // its full 960 samples.
    EXPECT_TRUE(decoding.feed(opus).empty());
    decoding.refuse_buffers(false);
    audio_frame decoded = decoding.only_frame(opus);
    EXPECT_EQ(std::pair(decoded->fourcc, decoded->sample_count), std::pair(FLTp, 960));
    EXPECT_STREQ(decoded->metadata, "<note/>");

    audio_bench passing(308);
    audio_frame passed = passing.only_frame(opus);
    EXPECT_EQ(bytes(passed->data, passed->data + passed->data_size), packet);
    // The choice for AAC is separate from that for Opus: 305 decodes Opus above but also gives a
    // frame for AAC. The comparison yields true or false, which stands for one frame or none.
    for (const int color_format : {303, 304, 305, 307, 308, 312})
        EXPECT_EQ(audio_bench(color_format).feed(audio_message({AAC, 1024, 2, 48000}, bytes(8))).size(),
                  color_format == 304 || color_format == 305 || color_format == 308);
}

}  // namespace
