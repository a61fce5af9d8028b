/*
 * Streams encoded pictures over real connections and checks which of them a host still gets when
 * it captures late. Each stream pairs a raw sender with a receiver, and its deliver() and take()
 * keep the counts that let a test advance one picture at a time. Most tests hold hosts exactly two
 * pictures behind at sizes that need much memory; the others leave sound or pictures uncaptured
 * and check what is kept and that other receivers still run.
 */
#include <gmock/gmock.h>

#include <map>

#include "tests/recv/raw_sender.h"
#include "tests/support/receiver.h"

// Honest hosts that are slow to capture, or capture one kind only, beside others in the same process.
namespace {

using namespace test;
using namespace fourcc;
using captured_video = captured<QELlib_video_frame_v2_t>;

struct picture_size {
    int width, height;
    bool has_alpha = false;
};

/// Encoded once per size, since a large picture takes a while.
const bytes& encoded(const picture_size& size) {
    // References into a std::map stay valid when entries are added, so returning one is fine
    // however many sizes follow.
    static std::map<std::tuple<int, int, bool>, bytes> frames;
    const auto key = std::tuple(size.width, size.height, size.has_alpha);
    if (!frames.contains(key))
        frames[key] = vorq_frame({.width = size.width, .height = size.height, .has_alpha = size.has_alpha});
    return frames[key];
}

wire::message_ptr picture_message(const picture_size& size, std::int64_t number) {
    // The number travels with the picture and comes back as the captured frame's timecode, by
    // which the tests tell pictures apart.
    wire::video_info info = picture_info(size.has_alpha ? VRQ7 : VRQ2, number);
    info.width = size.width;
    info.height = size.height;
    return video_message(info, encoded(size));
}

/// A sender in the test's hands and a receiver of the process that it streams to.
struct stream {
    explicit stream(std::uint16_t port, std::int32_t color_format = QELlib_recv_color_format_native)
        : sender(port), camera({.url = sender.url(), .color_format = color_format}) {
        link.read_greeting();
    }

    /// Sends a picture and waits until the receiver has dealt with it, so that no message waits for the decoder.
    [[nodiscard]] bool deliver(const picture_size& size, std::int64_t number) {
        link.send(picture_message(size, number));
        ++sent;
        // A picture counts as received before it is decoded, so the second sum matters: it is
        // complete once no picture is between the two. After three deliveries and one take, 2
        // waiting + 0 dropped + 1 captured = 3. It adds up only if this stream's pictures go
        // through deliver() and take(), not straight through link or camera.
        return eventually([&] {
            return camera.received().video_frames == sent &&
                   camera.waiting().video_frames + camera.dropped().video_frames + captured == sent;
        });
    }

    /// The next picture, if one waits.
    captured_video take() {
        captured_video frame = camera.try_video();
        captured += frame ? 1 : 0;
        return frame;
    }

    // The order of these members is the order of the handshake: the sender listens, the camera
    // connects to its URL, and then link accepts the call. The constructor's body reads the
    // greeting after that.
    raw_sender sender;
    receiver camera;
    raw_link link = sender.accept();
    int sent = 0, captured = 0;
};

/// The host lets two pictures wait behind the one that it captures: it captures picture n once n + 2 waits, and the
/// sender's next picture comes after that, while n + 1 and n + 2 still wait.
void stream_two_pictures_behind(std::vector<std::unique_ptr<stream>>& streams, const picture_size& size, int pictures,
                                std::uint32_t layout) {
    // All streams have pictures 0 to 2 waiting before any host captures, so the memory for every
    // backlog is needed at the same time.
    for (int number = 0; number < 3; ++number)
        for (const auto& each : streams) ASSERT_TRUE(each->deliver(size, number));
    for (int captured = 0; captured < pictures; ++captured) {
        for (const auto& each : streams) {
            const captured_video frame = each->take();
            ASSERT_TRUE(frame) << "picture " << captured << " of " << encoded(size).size() << " bytes was dropped";
            EXPECT_EQ(std::tuple(frame->timecode, frame->width, frame->height, frame->fourcc),
                      std::tuple(captured, size.width, size.height, layout));
            // Keeps the number sent at exactly pictures. With 4, picture 3 follows the capture of
            // picture 0 and nothing follows later ones. The captured frame is still held during
            // this delivery, so its memory adds to that of the two that wait.
            if (captured + 3 < pictures) {
                ASSERT_TRUE(each->deliver(size, captured + 3));
            }
        }
    }
    for (const auto& each : streams) EXPECT_EQ(each->camera.dropped().video_frames, 0);
}

void expect_none_lost_two_pictures_behind(const picture_size& size, std::int32_t color_format, std::uint32_t layout) {
    std::vector<std::unique_ptr<stream>> one;
    one.push_back(std::make_unique<stream>(5961, color_format));
    stream_two_pictures_behind(one, size, 4, layout);
}

TEST(slow_host, loses_no_picture_of_4k_in_bgra_or_16_bits_two_pictures_behind) {
    // 3840 x 2160 is 8,294,400 pixels. BGRA and P216 take 4 bytes for each, which makes 33.2 MB,
    // and PA16 takes 6, which makes 49.8 MB, so two waiting pictures of the latter need about 100
    // MB.
    const std::tuple<const char*, picture_size, std::int32_t, std::uint32_t> cases[] = {
        {"3840x2160 BGRA, 33 MB", {3840, 2160, true}, QELlib_recv_color_format_BGRX_BGRA, BGRA},
        {"3840x2160 P216, 33 MB", {3840, 2160}, QELlib_recv_color_format_16bit, P216},
        {"3840x2160 PA16, 50 MB", {3840, 2160, true}, QELlib_recv_color_format_16bit, PA16},
        {"4096x2160 PA16, 53 MB", {4096, 2160, true}, QELlib_recv_color_format_16bit, PA16},
    };
    for (const auto& [name, size, color_format, layout] : cases) {
        SCOPED_TRACE(name);
        expect_none_lost_two_pictures_behind(size, color_format, layout);
    }
}

TEST(slow_host, loses_no_picture_of_8k_two_pictures_behind) {
    // UYVY takes 2 bytes a pixel, so one picture has 66.4 MB and the two that wait have 133 MB.
    expect_none_lost_two_pictures_behind({7680, 4320}, QELlib_recv_color_format_native, UYVY);
}

TEST(slow_host, loses_none_of_eight_2160p_streams_in_one_process_two_pictures_behind) {
    std::vector<std::unique_ptr<stream>> eight;
    // At 16.6 MB a picture, two waiting in each of eight streams come to about 265 MB for the
    // process.
    for (std::uint16_t i = 0; i < 8; ++i) eight.push_back(std::make_unique<stream>(5961 + i));
    stream_two_pictures_behind(eight, {3840, 2160}, 4, UYVY);
}

TEST(slow_host, that_captures_only_video_gets_every_picture_beside_64_channels_of_sound) {
    stream uhd(5961, QELlib_recv_color_format_16bit);
    const picture_size size{3840, 2160, true};
    // Makes 72 sounds, more than the 65 that are expected to wait at the end, so the audio queue
    // overflows while the host captures pictures alone.
    constexpr int pictures = 6, sounds_per_picture = 12;
    for (int number = 0; number < pictures; ++number) {
        for (int i = 0; i < sounds_per_picture; ++i)  // 256 bytes of zero scales: 1,602 samples of 64 silent channels
            uhd.link.send(audio_message({fowt, 1602, 64, 48000, number * sounds_per_picture + i}, bytes(256)));
        uhd.link.send(picture_message(size, number));
        // The pictures bypass deliver() here, so each is awaited by capturing it before the next
        // is sent.
        EXPECT_EQ(uhd.camera.video()->timecode, number);
    }
    EXPECT_EQ(uhd.camera.dropped().video_frames, 0);
    EXPECT_EQ(uhd.camera.waiting().audio_frames, 65) << "the sound that the host leaves keeps to its queue's rule";
}

TEST(slow_host, stops_no_other_receiver_of_the_process_and_gets_the_newest_pictures_when_it_captures_again) {
    const picture_size hd{1920, 1080};
    constexpr int waiting_hosts = 6, sent_while_waiting = 14, prompt_pictures = 20;
    // 1920 x 1080 x 4 is 8,294,400 bytes. Six of these make 49,766,400, which fits into 48 MiB
    // (50,331,648); a seventh would not.
    constexpr std::int64_t kept = 6;  // pictures of 8.3 MB in BGRX within the floor of 48 MiB, one being decoded
    std::vector<std::unique_ptr<stream>> waiting;
    for (std::uint16_t i = 0; i < waiting_hosts; ++i) {
        waiting.push_back(std::make_unique<stream>(5962 + i, QELlib_recv_color_format_BGRX_BGRA));
        for (int number = 0; number < sent_while_waiting; ++number) ASSERT_TRUE(waiting.back()->deliver(hd, number));
        ASSERT_EQ(waiting.back()->camera.waiting().video_frames, kept);
    }

    // Starts once the six other hosts hold all that they may keep, so it shows whether their
    // backlogs leave a new receiver enough memory.
    stream prompt(5961, QELlib_recv_color_format_BGRX_BGRA);
    int got = 0;
    for (int number = 0; number < prompt_pictures; ++number) {
        prompt.link.send(picture_message(hd, number));
        // A late picture doesn't count for a later number. 20 * 95 / 100 is 19, so one miss is
        // allowed.
        if (const captured_video frame = prompt.camera.try_video(patience); frame && frame->timecode == number) ++got;
    }
    EXPECT_GE(got, prompt_pictures * 95 / 100);

    // Two more pictures reach queues that are already full. With 16 sent and 6 kept, the host must
    // then see 10 to 15 in order, which shows that the oldest gave way.
    constexpr int sent = sent_while_waiting + 2;
    for (const auto& each : waiting) {
        for (int number = sent_while_waiting; number < sent; ++number) ASSERT_TRUE(each->deliver(hd, number));
        std::vector<std::int64_t> shown, newest;
        while (const captured_video frame = each->take()) shown.push_back(frame->timecode);
        for (std::int64_t number = sent - kept; number < sent; ++number) newest.push_back(number);
        EXPECT_EQ(shown, newest);
    }
}

}  // namespace
