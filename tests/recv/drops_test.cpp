/*
 * Feeds a receiver frames that it has to give up and checks that its dropped counters account for
 * each of them. A raw sender puts hand-made messages on the link, so that broken, oversized or
 * unwanted frames can be sent at will. Most cases are rows of type loss that expect_counted plays
 * between two good frames: the first shows that the path works, the second that the receiver
 * recovered. The last test instead follows a whole H.264 stream picture by picture and balances
 * captured against dropped.
 */
#include <gmock/gmock.h>

#include "tests/recv/raw_sender.h"
#include "tests/support/coded_pictures.h"
#include "tests/support/receiver.h"
#include "tests/support/sandbox.h"

namespace {

using namespace test;
using namespace fourcc;
using testing::FieldsAre;
using wire::frame_format;
using wire::message_type;

// Marks the good frames, so that timecode_of_next can show which frame the host got.
constexpr std::int64_t good_timecode = 7;

/// Frames of one kind that a receiver gives up between two good ones, which reach the host.
struct loss {
    // Names the case in the output of a failed check.
    const char* what;
    message_type kind;
    std::vector<wire::message_ptr> lost;
    std::int64_t frames;  // that they make
    std::int32_t color_format = QELlib_recv_color_format_native;
    // When null, good_frame picks one by kind. The H.264 cases bring their own, so that the
    // decoder or the sequence is under way before the lost frames come.
    wire::message_ptr good = nullptr;  // a frame of the default scene, sound or text
    bool without_buffers = false;      // while the lost ones come, the host's allocator has none
    bool older_capture = false;        // the host captures sound with a record that has no place for compressed audio
};

wire::message_ptr good_frame(message_type kind) {
    switch (kind) {
        case message_type::video: return vorq_message(good_timecode);
        case message_type::audio: return fowt_message(good_timecode);
        default: return text_message("<good/>", good_timecode);
    }
}

// Captures the next frame of the kind under test and returns its timecode, or -1 when the older
// audio capture ends without sound. The value -1 cannot be mistaken for good_timecode.
std::int64_t timecode_of_next(const receiver& camera, const loss& each) {
    switch (each.kind) {
        case message_type::video: return camera.video()->timecode;
        case message_type::metadata: return camera.metadata()->timecode;
        default: break;
    }
    if (!each.older_capture) return camera.audio()->timecode;
    QELlib_audio_frame_v2_t audio;
    QELlib_frame_type_e type;
    // Status changes may arrive ahead of the sound and are skipped. A timeout ends the loop as
    // well, with a type that is not audio.
    do type = QELlib_recv_capture_v2(camera, nullptr, &audio, nullptr, patience.count());
    while (type == QELlib_frame_type_status_change);
    if (type != QELlib_frame_type_audio) return -1;
    // Only the sample buffer is given back; the timecode is a value in the local record and stays
    // readable.
    QELlib_recv_free_audio_v2(camera, &audio);
    return audio.timecode;
}

std::int64_t dropped_of(const receiver& camera, message_type kind) {
    const QELlib_recv_performance_t dropped = camera.dropped();
    return kind == message_type::video   ? dropped.video_frames
           : kind == message_type::audio ? dropped.audio_frames
                                         : dropped.metadata_frames;
}

// An allocator that returns false reports that it has no buffer, and the record is left untouched.
template <class Record>
bool no_buffer(void*, Record*) {
    return false;
}

// Has nothing to release, because no_buffer does not hand out memory.
template <class Record>
bool released(void*, const Record*) {
    return true;
}

// Passing a null allocator ends the refusal, so that the good frame after it can be stored again.
// Sound and pictures are switched together, whichever kind the case is about.
void refuse_buffers(const receiver& camera, bool refuse) {
    QELlib_recv_set_video_allocator(camera, nullptr, refuse ? no_buffer<QELlib_video_frame_v2_t> : nullptr,
                                    released<QELlib_video_frame_v2_t>);
    QELlib_recv_set_audio_allocator(camera, nullptr, refuse ? no_buffer<QELlib_audio_frame_v3_t> : nullptr,
                                    released<QELlib_audio_frame_v3_t>);
}

/// Each kind's dropped counter rises by exactly the frames given up, and the next good frame reaches the host.
void expect_counted(const loss& each) {
    SCOPED_TRACE(each.what);
    const raw_sender sender;
    const receiver camera({.url = sender.url(), .color_format = each.color_format});
    const raw_link link = sender.accept();
    // The greeting is taken off the link before any frame is sent.
    link.read_greeting();
    const wire::message_ptr good = each.good ? each.good : good_frame(each.kind);
    link.send(good);
    // Stops the case here if even a good frame fails, since the counts after that would say
    // nothing.
    ASSERT_EQ(timecode_of_next(camera, each), good_timecode);

    if (each.without_buffers) refuse_buffers(camera, true);
    for (const wire::message_ptr& message : each.lost) link.send(message);
    if (each.without_buffers) {
        // The receiver works through the messages on its own time. If buffers came back before all
        // lost frames were counted, a late one could find a buffer and reach the host.
        ASSERT_TRUE(eventually([&] { return dropped_of(camera, each.kind) == each.frames; }));
        refuse_buffers(camera, false);
    }
    link.send(good);
    // The good frame was sent last on the same link, so once it is captured the lost ones before
    // it have been dealt with and the counters can be read.
    EXPECT_EQ(timecode_of_next(camera, each), good_timecode);
    const std::int64_t video = each.kind == message_type::video ? each.frames : 0;
    const std::int64_t audio = each.kind == message_type::audio ? each.frames : 0;
    // All three counters are compared, so a frame counted twice or under another kind fails too.
    // Two lost audio frames give 0, 2 and 0; for metadata the first two are 0 and the remainder is
    // the whole.
    EXPECT_THAT(camera.dropped(), FieldsAre(video, audio, each.frames - video - audio));
}

// Only the announced size changes; the coded picture inside stays the default one, so the receiver
// has to judge by the announcement.
wire::message_ptr picture_of_size(std::int32_t width, std::int32_t height) {
    wire::video_info info = picture_info();
    info.width = width;
    info.height = height;
    return video_message(info, vorq_frame({}));
}

// The format goes into both the announcement and the coded frame, so that the two agree and only
// the partner field is lacking.
wire::message_ptr field(frame_format format) {
    wire::video_info info = picture_info();
    info.format = format;
    return video_message(info, vorq_frame({}, format));
}

TEST(dropped_frames, count_each_frame_given_up_once_and_the_next_good_one_arrives) {
    // Half of a valid frame: its beginning is intact, but the data ends early.
    bytes cut_short = vorq_frame({});
    cut_short.resize(cut_short.size() / 2);
    // The trailing values of a row are, in order, color_format, good, without_buffers and
    // older_capture, so a row that needs a late one spells out those before it. The limits are
    // passed narrowly: 8200 is just above 8192, and 16,385 samples in 64 channels at 4 bytes each
    // make 4,194,560 bytes, 256 more than 4 MiB.
    const loss losses[] = {
        {"a Vorq frame without its header", message_type::video, {video_message(picture_info(), {1, 2})}, 1},
        {"a Vorq frame cut short", message_type::video, {video_message(picture_info(), cut_short)}, 1},
        {"pictures of no size", message_type::video, {picture_of_size(0, 48), picture_of_size(64, -48)}, 2},
        {"a picture above 8192x4320", message_type::video, {picture_of_size(8200, 4320)}, 1},
        {"the host's allocator has no buffer",
         message_type::video,
         {vorq_message(), vorq_message()},
         2,
         QELlib_recv_color_format_native,
         nullptr,
         true},
        {"fields without their partners",
         message_type::video,
         {field(frame_format::field_1), field(frame_format::field_0)},
         2,
         QELlib_recv_color_format_UYVY_BGRA},
        {"H.264 for a host that takes Vorq alone",
         message_type::video,
         {h264_message(1, true), h264_message(2, false)},
         2,
         QELlib_recv_color_format_passthrough_300},
        {"H.264 after a gap in its sequence",
         message_type::video,
         {h264_message(3, false), h264_message(4, false)},
         2,
         QELlib_recv_color_format_passthrough_302,
         video_message(picture_info(H264, good_timecode), with_header(patterned_bytes(50), {.keyframe = true}))},
        {"sound of no samples", message_type::audio, {audio_message({fowt, 0, 2, 48000}, bytes(16))}, 1},
        {"sound that no codec takes", message_type::audio, {audio_message({sowt, 1, 1, 48000}, bytes(16))}, 1},
        {"more than 4 MiB of silence", message_type::audio, {audio_message({fowt, 16'385, 64, 48000}, bytes(256))}, 1},
        {"the host's allocator has no buffer for sound",
         message_type::audio,
         {fowt_message(), fowt_message()},
         2,
         QELlib_recv_color_format_native,
         nullptr,
         true},
        {"AAC for a host that captures with the older records",
         message_type::audio,
         {audio_message({AAC, 1024, 2, 48000}, with_header(bytes(8), {.fourcc = AAC}))},
         1,
         QELlib_recv_color_format_passthrough_304,
         nullptr,
         false,
         true},
        {"a text shorter than its block",
         message_type::metadata,
         {odd_message(message_type::metadata, 4, {'a', 0})},
         1},
    };
    for (const loss& each : losses) expect_counted(each);
}

TEST(dropped_frames, count_h264_that_ffmpeg_is_not_let_decode) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    namespace coded = coded_pictures;
    // Both messages announce 640x360, so the announcement gives no hint of the huge picture.
    wire::video_info announced = picture_info(H264, good_timecode);
    announced.width = 640;
    announced.height = 360;
    const wire::message_ptr honest = video_message(announced, with_header(coded::h264_key_frame(640, 360)));
    // At 15360x15360 the stream itself describes 1024 times as many pixels as announced, which
    // shows only in its parameter sets.
    const wire::message_ptr huge = video_message(announced, with_header(coded::h264_key_frame(15360, 15360, 0, 1)));
    // The honest frame serves as the good one, so H.264 must decode both before the huge frames
    // and after them.
    expect_counted({"H.264 whose parameter sets describe a picture beyond its limit",
                    message_type::video,
                    {huge, huge},
                    2,
                    QELlib_recv_color_format_native,
                    honest});
}

// Sixteen references of 4:4:4 at 10 bits overflow the room of a stream announced at half its size on each side. Each
// picture reaches the host or is counted, whether it found no room or could not be shown.
TEST(dropped_frames, count_each_picture_that_finds_no_room_in_ffmpeg) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    constexpr int pictures = 24;
    wire::video_info announced = picture_info(H264);
    announced.width = 128;
    announced.height = 96;
    // Without B-frames the pictures leave the decoder in the order they are sent, which suits the
    // count after each message. The stream is coded at 256x192 against the 128x96 announced.
    const std::vector<wire::message_ptr> stream =
        h264_messages("testsrc2=size=256x192", "-qp 4 -bf 0 -refs 16 -pix_fmt yuv444p10le", pictures, announced);

    const raw_sender sender;
    const receiver camera({.url = sender.url()});
    const raw_link link = sender.accept();
    link.read_greeting();
    int captured = 0;
    for (int sent = 1; sent <= pictures; ++sent) {
        link.send(stream[sent - 1]);
        // Sends the next picture only when this one is settled. For the third, two captured and
        // one dropped make 3; a picture both captured and counted would make 4, and the wait would
        // fail.
        ASSERT_TRUE(eventually([&] {
            while (camera.try_video()) ++captured;
            return captured + camera.dropped().video_frames == sent;
        })) << "picture "
            << sent << " of which " << captured << " captured";
    }
    // A Vorq frame after the stream shows that the receiver still works after running out of room.
    link.send(vorq_message(good_timecode));
    EXPECT_EQ(camera.video()->timecode, good_timecode);
    // Repeats the balance, so a late second count for an earlier picture would show. The Vorq
    // frame is not part of captured.
    EXPECT_EQ(captured + camera.dropped().video_frames, pictures);
}

}  // namespace
