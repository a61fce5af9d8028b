/*
 * Checks the pieces that hold and time frames inside the receiver: the allocators that give
 * records their memory, the queues a capture takes from, the budget behind those queues, text
 * copies, field smoothing and timestamp repair. Tests of allocators and queues build a bare
 * record, let an allocator fill in buffer and stride, and push the owning frame to a
 * `receiver_output`. Expected values follow from strides and byte sizes, so a change to alignment,
 * padding or a limit shows up as a changed number. Allocators are declared before the outputs that
 * use them, since buffers go back to them on destruction.
 */
#include <gmock/gmock.h>

#include <fstream>
#include <latch>
#include <thread>

#include "recv/frames/receiver_output.h"
#include "recv/input/field_smoothing.h"
#include "recv/input/timestamp_repair.h"
#include "tests/codecs/frames.h"

namespace {

using namespace qel::reference::recv;
using namespace fourcc;

// Whatever isn't set here stays zero, so the record has no buffer and no stride until an allocator
// or the test itself provides them.
video_record picture(std::uint32_t code, std::int32_t width, std::int32_t height) {
    video_record frame{};
    frame.fourcc = code;
    frame.width = width;
    frame.height = height;
    return frame;
}

audio_record sound(std::uint32_t code, std::int32_t channels, std::int32_t samples) {
    audio_record frame{};
    frame.fourcc = code;
    frame.channel_count = channels;
    frame.sample_count = samples;
    return frame;
}

// Rows are rounded up to a multiple of 32 bytes: 1918 UYVY pixels need 3836 bytes and get 3840, 9
// BGRX pixels need 36 and get 64. Further planes add to the size, so 17x3 UYVA takes 3 rows of 64
// plus 3 alpha rows of 32, which is 288.
TEST(frame_allocator, gives_aligned_rows_with_room_for_every_plane) {
    const struct {
        video_record frame;
        std::int32_t stride, size;
    } cases[] = {{picture(UYVY, 1920, 1080), 3840, 4'147'200},
                 {picture(UYVY, 1918, 2), 3840, 7680},
                 {picture(UYVA, 17, 3), 64, 288},
                 {picture(BGRX, 9, 2), 64, 128},
                 {picture(P216, 16, 2), 32, 128},
                 {picture(PA16, 16, 2), 32, 192}};
    video_allocator allocator;
    for (auto [frame, stride, size] : cases) {
        ASSERT_TRUE(allocator.allocate_frame(frame)) << test::name_of(frame.fourcc);
        EXPECT_EQ(frame.line_stride, stride);
        EXPECT_EQ(buffer_layout::of(frame)->size_with(stride), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame.data) % 32, 0U);
        // Writing to the whole stated size lets a memory checker notice a buffer that is shorter
        // than its layout claims.
        std::fill_n(frame.data, size, 0);
        EXPECT_TRUE(allocator.free_frame(frame));
        EXPECT_FALSE(allocator.free_frame(frame));
    }
    audio_allocator audio_buffers;
    // 1602 float samples take 6408 bytes, and the next multiple of 32 is 6432.
    audio_record audio = sound(FLTp, 2, 1602);
    ASSERT_TRUE(audio_buffers.allocate_frame(audio));
    EXPECT_EQ(audio.channel_stride, 6432);
}

// Two negative sides have a positive product, and some large sizes wrap to a small number in 32
// bits: a BGRA row of 1 << 30 pixels is 2^32 bytes, which becomes 0, and so do 65536 channels of
// 16384 four-byte samples. The V210 and "fowt" records have ordinary sizes and are refused for
// their format.
TEST(frame_allocator, refuses_sizes_that_are_not_positive_or_do_not_fit) {
    video_allocator video_buffers;
    for (video_record frame :
         {picture(UYVY, 0, 2), picture(UYVY, -1, 2), picture(BGRA, -4, -4), picture(V210, 6, 2),
          picture(UYVY, 65536, 65536), picture(BGRA, 1 << 30, 1), picture(PA16, 1 << 29, INT32_MAX)})
        EXPECT_FALSE(video_buffers.allocate_frame(frame)) << frame.width << 'x' << frame.height;
    audio_allocator audio_buffers;
    for (audio_record frame : {sound(FLTp, 0, 8), sound(FLTp, -2, -8), sound(FLTp, 65536, 16384), sound(fowt, 2, 8)})
        EXPECT_FALSE(audio_buffers.allocate_frame(frame)) << frame.channel_count;
}

// Plays a host that supplies its own video memory and counts what comes back. Both hooks get
// `self` untyped, so it has to point at a `host_memory`.
struct host_memory {
    static bool allocate(void* self, video_record* frame) {
        frame->data = new std::uint8_t[1024];
        frame->line_stride = static_cast<host_memory*>(self)->stride;
        // Spoils a field on purpose; the test then expects the allocator to give the frame its
        // width of 16 back.
        frame->width = 0;
        return true;
    }
    static bool release(void* self, const video_record* frame) {
        delete[] frame->data;
        // The count is at least 1 after the increment, so it converts to true.
        return ++static_cast<host_memory*>(self)->released;
    }

    std::int32_t stride = 40;
    int released = 0;
};

// A buffer goes back by the way that was in force when it was allocated, whatever hooks are set
// later. The count shows it: 0 after the pooled frame, 1 for the refused one, 2 for `hosted`, and
// 3 once the allocator is destroyed with `never_freed` still out.
TEST(frame_allocator, returns_each_buffer_the_way_it_came) {
    host_memory host;
    {
        video_allocator allocator;
        video_record pooled = picture(UYVY, 16, 2), hosted = pooled, never_freed = pooled, cramped = pooled;
        ASSERT_TRUE(allocator.allocate_frame(pooled));
        allocator.set_hooks(&host, host_memory::allocate, host_memory::release);
        ASSERT_TRUE(allocator.allocate_frame(hosted) && allocator.allocate_frame(never_freed));
        EXPECT_EQ(std::pair(hosted.width, hosted.line_stride), std::pair(16, 40));
        allocator.free_frame(pooled);
        EXPECT_EQ(host.released, 0);

        // A row of 16 UYVY pixels needs 32 bytes, so a stride of 31 can't hold it. The frame is
        // refused, and the host's buffer still has to go back or it would leak.
        host.stride = 31;
        EXPECT_FALSE(allocator.allocate_frame(cramped));
        EXPECT_EQ(host.released, 1);

        // With one hook missing the allocator uses memory of its own: the host would still give a
        // stride of 31, and this frame is not in the host's final count.
        allocator.set_hooks(&host, host_memory::allocate, nullptr);
        EXPECT_TRUE(allocator.allocate_frame(cramped));
        allocator.free_frame(hosted);
        allocator.free_frame(hosted);
        EXPECT_EQ(host.released, 2);
    }
    EXPECT_EQ(host.released, 3);
}

TEST(frame_allocator, runs_the_hosts_hooks_one_at_a_time) {
    struct watched_memory : host_memory {
        void pass_through_hook() {
            // The count is raised for as long as a thread is inside a hook. Yielding in between
            // widens the window in which the other thread could enter, so an overlap is more
            // likely to be seen.
            if (++running > 1) overlapped = true;
            std::this_thread::yield();
            --running;
        }

        std::atomic<int> running = 0;
        std::atomic<bool> overlapped = false;
    } host;
    video_allocator allocator;
    // The hooks of `host_memory` cast the pointer back to that type, so the address passed on is
    // that of the base.
    allocator.set_hooks(
        static_cast<host_memory*>(&host),
        [](void* self, video_record* frame) {
            static_cast<watched_memory*>(self)->pass_through_hook();
            return host_memory::allocate(self, frame);
        },
        [](void* self, const video_record* frame) {
            static_cast<watched_memory*>(self)->pass_through_hook();
            return host_memory::release(self, frame);
        });

    constexpr int frames_each = 100;
    std::latch start(2);
    const auto churn = [&] {
        start.arrive_and_wait();
        // The temporary frame gives its buffer back at the end of the statement, so each pass runs
        // both hooks once.
        for (int i = 0; i < frames_each; ++i) EXPECT_TRUE(video_frame(allocator, picture(UYVY, 16, 2), {}));
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_FALSE(host.overlapped);
    // `released` is a plain int, so reaching 200 also depends on the hooks not overlapping.
    EXPECT_EQ(host.released, 2 * frames_each);
}

TEST(receiver_output, reports_the_status_first_and_then_serves_the_fullest_queue) {
    video_allocator video_buffers;
    audio_allocator audio_buffers;
    capture_signal signal;
    receiver_output output(signal);
    constexpr queue_limit roomy{10, queue_limit::oldest};
    for (int i = 0; i < 2; ++i) output.push(video_frame(video_buffers, picture(UYVY, 2, 2), {}), roomy);
    for (const std::uint32_t code : {FLTp, FLTp, FLTp, FLTp, Opus})
        output.push(audio_frame(audio_buffers, sound(code, 1, 1), {}), roomy);
    output.push(metadata_frame{}, roomy);

    video_record video;
    audio_record audio;
    QELlib_metadata_frame_t metadata;
    std::vector<int> types;
    while (const QELlib_frame_type_e type = output.capture({&video, &audio, &metadata, true})) types.push_back(type);
    // Audio is ahead at first, with more frames waiting than video or text, and the types
    // alternate once the queues are about even. Four of the five sounds come out and none is left
    // waiting, so the Opus one is neither served nor kept.
    EXPECT_THAT(types, testing::ElementsAre(100, 2, 2, 2, 1, 2, 1, 3));
    EXPECT_EQ(output.depths().audio_frames, 0);
}

TEST(receiver_output, holds_three_of_its_streams_largest_pictures_or_more_up_to_its_floor) {
    video_allocator buffers;
    capture_signal signal;
    receiver_output output(signal);
    // Numbers the pushes, refused ones included, so that a captured picture tells which push it
    // came from.
    std::int64_t number = 0;
    const auto push = [&](std::int32_t width, std::int32_t height, queue_limit limit) {
        video_frame frame(buffers, picture(UYVY, width, height), {});
        frame->timecode = number++;
        return output.push(std::move(frame), limit);
    };
    const auto waiting = [&] { return output.depths().video_frames; };
    constexpr queue_limit oldest{10, queue_limit::oldest}, newest{10, queue_limit::newest};

    // A 1920x1080 picture has 4,147,200 bytes, so ten take 41.5 MB of the 50.3 MB floor and the
    // count limits first. Three of 3840x2160 take 49.8 MB, and a fourth no longer fits.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(push(1920, 1080, oldest));
    EXPECT_EQ(waiting(), 10) << "ten pictures of 4.1 MB are the queue's rule, and within the floor of 48 MiB";
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(push(3840, 2160, oldest));
    EXPECT_EQ(waiting(), 3) << "three pictures of 16.6 MB fill the floor";
    EXPECT_FALSE(push(3840, 2160, newest));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(push(7680, 4320, oldest));
    EXPECT_EQ(waiting(), 3) << "the room grows with the stream's pictures, to three of 66 MB";
    // Two go by the count of ten, twelve when the five larger pictures come in, one is refused
    // under `newest`, and three give way to the largest size.
    EXPECT_EQ(output.dropped().video_frames, 2 + 12 + 1 + 3);

    video_record captured;
    ASSERT_EQ(output.capture({.video = &captured}), QELlib_frame_type_status_change);
    ASSERT_EQ(output.capture({.video = &captured}), QELlib_frame_type_video);
    // Pushes 0 to 16 were displaced and 17 was refused, which leaves 18 as the oldest.
    EXPECT_EQ(std::pair(captured.timecode, captured.width), std::pair(std::int64_t{18}, 7680));
    EXPECT_TRUE(push(7680, 4320, newest)) << "a captured frame gives its room back";
    EXPECT_TRUE(buffers.free_frame(captured));
}

TEST(host_room, keeps_what_it_was_promised_when_other_rooms_have_taken_the_rest_of_the_reserve) {
    memory::peer_budget reserve(1000);
    constexpr std::size_t floor = 600, frame = 100;
    host_room first(floor, SIZE_MAX, reserve), second(floor, SIZE_MAX, reserve);
    std::vector<host_charge> held;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(held.emplace_back(first.take(frame))) << i;
    EXPECT_FALSE(first.take(frame)) << "beyond its floor";
    EXPECT_EQ(reserve.held(), floor);

    for (int i = 0; i < 4; ++i) EXPECT_TRUE(held.emplace_back(second.take(frame))) << i;
    EXPECT_FALSE(second.take(frame)) << "the reserve is spent, though the room is below its floor";
    EXPECT_EQ(second.promised(), 3 * frame);

    host_room third(floor, SIZE_MAX, reserve);
    EXPECT_FALSE(third.take(frame));
    EXPECT_TRUE(third.is_short_of_promise());
    // The first room falls from 600 to its promise of 300. With the second's 400 that makes 700,
    // and the 300 left over cover the third room's promise.
    held.erase(held.begin(), held.begin() + 6);
    EXPECT_EQ(reserve.held(), 3 * frame + 4 * frame) << "what the first held beyond its promise went back";
    EXPECT_TRUE(third.take(frame));
    EXPECT_FALSE(third.is_short_of_promise());

    // The third room's charge was released at once, but its promise stays, so the reserve is full
    // at 300 + 400 + 300 before this call. Forgetting the first stream leaves 700.
    first.forget_stream();
    EXPECT_EQ(reserve.held(), 7 * frame);
    // 300 is within the floor and within what the reserve has left, so only the ceiling of 200 can
    // refuse it.
    EXPECT_FALSE(host_room(floor, 2 * frame, reserve).take(3 * frame)) << "beyond its ceiling";
}

TEST(receiver_output, keeps_texts_that_the_host_never_captures_from_crowding_out_its_pictures) {
    video_allocator buffers;
    capture_signal signal;
    receiver_output output(signal);
    const std::string text(8 << 20, 'x');
    constexpr queue_limit sixty_five{65, queue_limit::oldest};
    // Five texts are far below the limit of 65, so it is their size of 8 MiB that makes older ones
    // give way. The push itself still succeeds, because `oldest` makes room for the newcomer.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(output.push(metadata_frame{static_cast<std::int32_t>(text.size() + 1), i, copy_text(text), {}},
                                sixty_five));
    EXPECT_EQ(output.depths().metadata_frames, 2);
    // Under `newest` a full queue turns the newcomer away, so success shows that the texts left
    // room for 16.6 MB.
    EXPECT_TRUE(output.push(video_frame(buffers, picture(UYVY, 3840, 2160), {}), {10, queue_limit::newest}));
}

/// What the process holds in memory.
std::size_t resident_bytes() {
    // The file counts in pages, with the total size first and the resident size second. The factor
    // assumes pages of 4 KiB.
    std::size_t pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * 4096;
}

TEST(host_text, gives_the_memory_of_a_long_copy_back_and_frees_texts_of_the_c_allocator_too) {
    // The C allocator maps the first block of this size, but takes the next ones from its arena and keeps them there.
    const std::string text(16 << 20, 'x');
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = resident_bytes();
        {
            const host_text copy = copy_text(text);
            EXPECT_EQ(std::string_view(copy.get()), text);
        }
        // The margin of 1 MiB allows for unrelated growth, and is far below the 16 MiB that a copy
        // kept in memory would add.
        EXPECT_LT(resident_bytes(), before + (1 << 20)) << round;
    }
    // As a plug-in hands its texts over.
    host_text owned(static_cast<char*>(std::malloc(6)));
    // The literal's array includes its terminator, which fills the sixth byte.
    std::ranges::copy("short", owned.get());
    EXPECT_STREQ(copy_text(owned.get()).get(), "short");
}

// A sample becomes (above + 2 * itself + below) / 4, rounded down, and at the top and bottom the
// sample stands in for its missing neighbour. In hexadecimal, the column 00, 40, 00 turns into 10,
// 20, 10, and a last 00 beneath ff becomes 3f. The ee bytes are padding and have to stay as they
// are.
TEST(field_smoothing, mixes_each_sample_with_its_neighbours_in_every_plane) {
    const auto smoothed = [](std::uint32_t code, std::int32_t stride, const char* hex) {
        test::bytes data = test::from_hex(hex);
        video_record frame = picture(code, 2, 3);
        frame.data = data.data();
        frame.line_stride = stride;
        smooth_fields(frame);
        EXPECT_EQ(frame.format_type, QELlib_frame_format_type_progressive);
        return data;
    };
    EXPECT_EQ(smoothed(UYVA, 6, "00ff1001eeee 40ff1002eeee 00001003eeee  0004ee 0800ee 0000ee"),
              test::from_hex("10ff1001eeee 20bf1002eeee 103f1002eeee  0203ee 0401ee 0200ee"));
    // These samples have 16 bits, low byte first: 256, 0, 0 becomes 192, 64, 0. The ffff column
    // shows that the sum isn't cut to 16 bits and that the zeros of the next plane don't mix into
    // this one.
    EXPECT_EQ(smoothed(P216, 4, "0001ffff 0000ffff 0000ffff  00000000 00010000 00000000"),
              test::from_hex("c000ffff 4000ffff 0000ffff  40000000 80000000 40000000"));
}

// A repeated timestamp moves on from the last result by the duration given in the present call, in
// units of 100 ns. 1001 / 30000 s is 333,667, so 5 becomes 333,672, and 960 / 48000 s then adds
// 200,000.
TEST(timestamp_repair, spreads_repeated_timestamps_without_dividing_by_zero_or_overflowing) {
    timestamp_repair repair;
    EXPECT_EQ(repair.next(5, 1001, 30000), 5);
    EXPECT_EQ(repair.next(5, 1001, 30000), 333'672);
    EXPECT_EQ(repair.next(5, 960, 48000), 533'672);
    // A rate of zero gives no duration to add, so the input comes back unchanged.
    EXPECT_EQ(repair.next(5, 1001, 0), 5);
    EXPECT_EQ(repair.next(INT64_MAX - 1, INT32_MAX, 1), INT64_MAX - 1);
    // This repeats the timestamp, and adding INT32_MAX seconds would pass INT64_MAX, so the input
    // is returned here too.
    EXPECT_EQ(repair.next(INT64_MAX - 1, INT32_MAX, 1), INT64_MAX - 1);
}

}  // namespace
